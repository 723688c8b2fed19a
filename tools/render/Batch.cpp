#include "Batch.h"

#include "RenderOutputs.h"

#include <map>

namespace tq4r::render
{
std::vector<BatchJob> planBatch (const RenderOptions& options, const juce::File& workingDir)
{
    InputFormats formats;
    std::vector<BatchJob> jobs;

    for (const auto& given : options.inputs)
    {
        if (given.isDirectory())
        {
            auto files = given.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes);
            files.sort();
            const auto countBefore = jobs.size();

            for (const auto& f : files)
                if (formats.looksLikeAudio (f))
                    jobs.push_back ({ f, defaultOutputFor (f, options, workingDir), {} });

            if (jobs.size() == countBefore)
                jobs.push_back ({ given, {}, "the folder " + given.getFullPathName() + " holds no "
                                                 + InputFormats::describe() + " files" });
        }
        else if (! given.existsAsFile())
            jobs.push_back ({ given, {}, "the input file " + given.getFullPathName() + " does not exist" });
        else
            jobs.push_back ({ given, defaultOutputFor (given, options, workingDir), {} });
    }

    // Outputs are compared as paths (they may not exist yet), inputs through links as well.
    std::map<juce::String, std::vector<size_t>> byOutput;

    for (size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].error.isEmpty())
            byOutput[jobs[i].output.getFullPathName()].push_back (i);

    for (const auto& [outputPath, users] : byOutput)
    {
        if (users.size() < 2)
            continue;

        for (auto i : users)
        {
            const auto other = jobs[users[i == users.front() ? 1 : 0]].input.getFullPathName();
            jobs[i].error = "its output " + outputPath + " would also be written for " + other
                            + "; nothing is overwritten (rename one, or render them into different folders)";
        }
    }

    for (auto& job : jobs)
    {
        if (job.error.isNotEmpty())
            continue;

        for (const auto& other : jobs)
            if (other.input.existsAsFile() && isSameFile (job.output, other.input))
            {
                job.error = "its output " + job.output.getFullPathName()
                            + " is an input of this batch; the input is never overwritten";
                break;
            }
    }

    return jobs;
}
} // namespace tq4r::render
