// Prepares the serial line for hardware commands.
#include <cstring>
#include <termios.h>

#include "qlibc_hw.h"

int QLIBCUartSetup(int fd)
{
    if (fd < 0)
        return -1;
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0)
        memset(&tio, 0, sizeof tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    // 8N1, receiver on, modem lines ignored, no hardware flow control; odd
    // parity, hang-up on close and the speed bits are left as they are.
    tio.c_cflag &= ~(CSIZE | CSTOPB | CREAD | PARENB | CLOCAL | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_lflag = 0;
    tcsetattr(fd, TCSANOW, &tio);
    return 0;
}
