// The storage observer as the delivery files of both systems consult it (the observer itself is
// declared in platform_delivery.h). Included only by the platform layer's own files.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace finvsort::platform {

// Offers one step to the observer; true when there is none or it allows the step. file tells
// apart the staged files that steps are made on (null for other steps). The delivery makes steps
// in two threads: the observer is offered one at a time.
[[nodiscard]] bool AllowStorageStep(StorageStep step, const char* path, const void* file = nullptr);

// Offers one step to the observer; true, with EIO in *osError, when it refuses. A refused step
// must then fail as an I/O error would, without any effect.
[[nodiscard]] bool StepRefused(StorageStep step, const char* path, int* osError,
                               const void* file = nullptr);

// True when an observer wants flushes counted only.
[[nodiscard]] bool FlushesSkipped();

// Copies the observer's boot identity into text (capacity bytes, terminated); false, with text
// untouched, when no observer gives one.
[[nodiscard]] bool CopyObservedBootIdentity(char* text, std::size_t capacity);

}  // namespace finvsort::platform
