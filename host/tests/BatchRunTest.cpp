// Batch runs through the host: modal windows closed, module faults ending
// the host with a message, progress to the end, and the main job.

#include <gtest/gtest.h>
