// Delivering a render to a loudness target: one gain and the limiter over the rendered audio,
// written through the sink, and for a lossy output the decoded peak held under the ceiling.
#include "DeliveryStage.h"

#include "LoudnessMetadata.h"
#include "RawFloatAudio.h"

#include <CodecCeiling.h>
#include <Compliance.h>

namespace tq4r::render
{
void deliverToTarget (const PendingOutput& rendered, const PendingOutput& audioOutput, const OpenedInput& input,
                      const RenderOptions& options, RenderResult& result, const RenderHooks& hooks)
{
    const auto& target = *options.loudnessTarget;
    const auto format = outputFormatFor (audioOutput.target()).value_or (OutputFormat::wav);
    const int bits = options.floatOutput ? 32 : options.encoding.bits;
    const auto planned = planDelivery (target, result.outputLoudness);
    const auto renderedLoudness = result.outputLoudness;
    const auto renderedStats = result.output;

    // The whole delivery at the planned gain plus offsetDb, written anew each time.
    const auto deliverAt = [&] (double offsetDb)
    {
        auto stream = rendered.file().createInputStream();

        if (stream == nullptr)
            throw RenderError ("reading back the rendered audio from " + rendered.file().getFullPathName() + " failed");

        RawFloatReader reader (std::move (stream), input.source.sampleRate, input.source.numChannels);

        // The delivered file carries its loudness: the WAV writer leaves room for a bext chunk,
        // filled in once the figures are known.
        const auto metadata = bextReservation (input.source.sampleRate, input.source.numChannels, bits, options.floatOutput,
                                               inputBext (input, options.inputFile));
        const DeliveryIo io {
            [&]
            {
                // Each pass starts the output afresh.
                audioOutput.file().deleteFile();
                return createAudioWriter (audioOutput, input.source.sampleRate, input.source.numChannels,
                                          options.floatOutput, options.encoding, metadata);
            },
            [&hooks] (double f) { if (hooks.progress) hooks.progress (targetRenderShare + (1.0 - targetRenderShare) * f, "delivering"); },
            hooks.shouldStop
        };

        // A lossy codec's overshoot is taken off the ceiling the limiter holds, so the loudness
        // still reaches the target; without limiting, off the gain.
        auto delivery = planned;

        if (delivery.target.limit)
            delivery.target.ceilingDbtp += offsetDb;
        else
            delivery.gainDb += offsetDb;

        delivery.heldByCeiling = planned.heldByCeiling || (offsetDb < 0.0 && ! delivery.target.limit);
        // Each delivery starts from the rendered audio's figures (the bound that leaves the limiter
        // out reads its peak), not from those of the encode before.
        result.outputLoudness = renderedLoudness;
        result.output = renderedStats;
        auto finalWriter = applyDelivery (reader, delivery, result.output, result.outputLoudness, io, &result.outputProfile);

        if (finalWriter == nullptr)
            throw RenderError ("writing " + audioOutput.target().getFullPathName() + " failed (disk full?)");

        closeAudioWriter (std::move (finalWriter), audioOutput);
        delivery.target = planned.target;
        result.delivery = delivery;
    };

    if (! isLossy (format))
    {
        deliverAt (0.0);
    }
    else
    {
        // What a listener decodes is what must comply: a lossy codec's overshoot is checked on the
        // decoded output, and the level lowered where it passes the ceiling.
        const auto extension = audioOutput.target().getFileExtension();
        const auto held = output::holdDecodedCeiling (target.ceilingDbtp, deliverAt, [&]
        {
            try
            {
                return output::decodedTruePeakDbtp (audioOutput.file(), extension);
            }
            catch (const std::runtime_error& e)
            {
                throw RenderError (audioOutput.target().getFullPathName() + ": " + e.what());
            }
        });

        auto& delivered = *result.delivery;
        delivered.decodedTruePeakDbtp = held.decodedTruePeakDbtp;
        delivered.codecTrimDb = held.offsetDb;
        delivered.encodes = held.encodes;

        // Judged on what decodes.
        auto decoded = result.outputLoudness;
        decoded.truePeakDbtp = held.decodedTruePeakDbtp;
        delivered.verdict = delivery::judge (delivered.target.limits(), decoded);
    }
}
} // namespace tq4r::render
