/*
 * Registers the global environment that starts the image library before tests run.
 */
#include "unit/media/media_test_support.h"

namespace {
const auto* const kImageLibrary =
    ::testing::AddGlobalTestEnvironment(new ql::media::testing::ImageLibraryEnvironment);
}  // namespace
