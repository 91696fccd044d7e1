// The private tree that unit tests use for the appliance's absolute paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "files.h"
#include "sandbox.h"

namespace sandbox_test {

TEST(Sandbox, GivesPrivateWritableTreeWithWorkingShell)
{
    std::string err;
    ASSERT_TRUE(sandbox::Enter(&err)) << err;
    files::Write("/etc.defaults/qirainfo.conf", "unique=\"qira_x86_test\"\n");
    files::Write("/bin/get_key_value", "#!/bin/sh\necho yes\n");
    ASSERT_EQ(chmod("/bin/get_key_value", 0755), 0);
    EXPECT_EQ(system("/bin/get_key_value | grep -q yes"), 0);
    EXPECT_EQ(system("echo x > /var/log/qiraupdate.log && echo y > /tmp/update.progress"), 0);
    EXPECT_EQ(files::Read("/var/log/qiraupdate.log"), "x\n");
}

}  // namespace sandbox_test
