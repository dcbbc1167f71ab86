// The main of every test program: the host's side of the library's
// lifecycle around the GoogleTest run (socket layer, then the lock table;
// at the end the final releases in the documented order).
#include <gtest/gtest.h>

#include "support/test_env.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    norv_test::host_start();
    int result = RUN_ALL_TESTS();
    norv_test::host_stop();
    return result;
}
