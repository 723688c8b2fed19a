#include "Batch.h"

#include "RenderOutputs.h"

#include <algorithm>
#include <map>

#include <sys/stat.h>

namespace tq4r::render
{
namespace
{
/** Device and inode: what isSameFile compares for files that exist. */
using FileIdentity = std::pair<dev_t, ino_t>;

std::optional<FileIdentity> identityOf (const juce::File& file)
{
    struct stat info {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;

    return FileIdentity { info.st_dev, info.st_ino };
}
} // namespace

std::vector<BatchJob> planBatch (const RenderOptions& options, const juce::File& workingDir)
{
    std::vector<BatchJob> jobs;

    for (const auto& given : options.inputs)
    {
        if (given.isDirectory())
        {
            auto files = given.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes);
            files.sort();
            const auto countBefore = jobs.size();

            for (const auto& f : files)
                if (looksLikeAudio (f))
                    jobs.push_back ({ f, defaultOutputFor (f, options, workingDir), {} });

            if (jobs.size() == countBefore)
                jobs.push_back ({ given, {}, "the folder " + given.getFullPathName() + " holds no "
                                                 + describeInputFormats() + " files" });
        }
        else if (! given.existsAsFile())
            jobs.push_back ({ given, {}, "the input file " + given.getFullPathName() + " does not exist" });
        else
            jobs.push_back ({ given, options.outputGiven ? options.outputFile : defaultOutputFor (given, options, workingDir), {} });
    }

    // The inputs that exist, by identity, so each output is looked up once rather than compared
    // with every input: an archive's batch holds thousands of files.
    std::map<FileIdentity, std::vector<size_t>> inputsByIdentity;

    for (size_t i = 0; i < jobs.size(); ++i)
        if (const auto identity = identityOf (jobs[i].input))
            inputsByIdentity[*identity].push_back (i);

    const auto inputsAt = [&inputsByIdentity] (const juce::File& output) -> std::vector<size_t>
    {
        // An output that does not exist yet is no existing input, whatever its path.
        const auto identity = identityOf (output);
        const auto found = identity.has_value() ? inputsByIdentity.find (*identity) : inputsByIdentity.end();
        return found != inputsByIdentity.end() ? found->second : std::vector<size_t>();
    };

    if (options.skipExisting)
    {
        std::vector<bool> isAnOutput (jobs.size(), false);

        for (const auto& job : jobs)
            if (job.error.isEmpty())
                for (auto i : inputsAt (job.output))
                    if (jobs[i].input != job.input)
                        isAnOutput[i] = true;

        size_t kept = 0;

        for (size_t i = 0; i < jobs.size(); ++i)
            if (! isAnOutput[i])
                jobs[kept++] = std::move (jobs[i]);

        jobs.resize (kept);
        inputsByIdentity.clear();

        for (size_t i = 0; i < jobs.size(); ++i)
            if (const auto identity = identityOf (jobs[i].input))
                inputsByIdentity[*identity].push_back (i);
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
        if (job.error.isEmpty() && ! inputsAt (job.output).empty())
            job.error = "its output " + job.output.getFullPathName()
                        + " is an input of this batch; the input is never overwritten";

    return jobs;
}

std::vector<BatchJob> selectShard (std::vector<BatchJob> jobs, const Shard& shard)
{
    // Sorted by path, so every machine splits the same list the same way, whatever order the
    // inputs were given in; every N-th rather than blocks, so files sorted by name spread their
    // sizes (one album's long tracks, say) over the parts.
    std::stable_sort (jobs.begin(), jobs.end(), [] (const BatchJob& a, const BatchJob& b)
                      { return a.input.getFullPathName().compare (b.input.getFullPathName()) < 0; });

    std::vector<BatchJob> part;

    for (size_t i = (size_t) shard.index - 1; i < jobs.size(); i += (size_t) shard.count)
        part.push_back (std::move (jobs[i]));

    return part;
}
} // namespace tq4r::render
