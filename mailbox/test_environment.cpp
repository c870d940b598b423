// Every mailbox test program runs under its own temporary machine root.
#include "platform/test_root.h"

static ::testing::Environment *const machineRoot =
    ::testing::AddGlobalTestEnvironment(new TestMachineRoot);
