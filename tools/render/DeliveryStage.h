// The delivery stage: the plug-in's output, measured whole, brought to a loudness target by one
// gain and the limiter (or held by the ceiling with --gain-only) and written through the sink.
#pragma once

#include "AudioSink.h"

namespace tq4r::render
{
/** Of a run with a target, the share of its progress that the plug-in's render takes: reading the
    rendered audio back and delivering it is the smaller part of the work. */
inline constexpr double targetRenderShare = 0.9;

/** Delivers the rendered float WAV into audioOutput at options.loudnessTarget, which must be set;
    a lossy output is encoded again at a lower level while its decoded true peak passes the
    ceiling. Afterwards result's output figures and delivery (with its verdict) describe the file
    as written. Throws RenderError. */
void deliverToTarget (const PendingOutput& rendered, const PendingOutput& audioOutput, const OpenedInput& input,
                      const RenderOptions& options, RenderResult& result, const RenderHooks& hooks);
} // namespace tq4r::render
