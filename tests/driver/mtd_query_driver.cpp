// Asks the kernel for an MTD device's geometry through QIRAMTDGetDeviceInfo:
//   mtd_query_driver DEVICE [BUFFER_SIZE]       (default size 32)
// prints "result R" and, when it is 0, the fields of struct mtd_info_user as
// "type T flags F size S erasesize E writesize W oobsize O" and whether the
// bytes after the first 32 stayed zero ("tail zero" or "tail set").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mtd/mtd-user.h>
#include <vector>

#include "qira_mtd.h"

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    unsigned cb = argc > 2 ? static_cast<unsigned>(strtoul(argv[2], nullptr, 0)) : 32u;
    std::vector<unsigned char> buf(cb + 1, 0xA5);
    int ret = QIRAMTDGetDeviceInfo(argv[1], buf.data(), cb);
    printf("result %d\n", ret);
    if (ret == 0 && cb >= sizeof(mtd_info_user)) {
        mtd_info_user info;
        memcpy(&info, buf.data(), sizeof info);
        printf("type %u flags %#x size %u erasesize %u writesize %u oobsize %u\n", info.type, info.flags, info.size,
               info.erasesize, info.writesize, info.oobsize);
        bool zero = true;
        for (unsigned i = sizeof info; i < cb; i++)
            zero = zero && buf[i] == 0;
        printf("tail %s\n", zero ? "zero" : "set");
    }
    // The byte after the buffer is never written.
    return buf[cb] == 0xA5 ? 0 : 3;
}
