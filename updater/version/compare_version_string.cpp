// Compares two dotted version strings whose parts may be alpha, beta or rc.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "updt_version.h"

namespace {

// One component of a version string.
struct Component {
    long long value;
    bool fDot;    // a '.' ended it
    char *pNext;  // the text after it (after its '.')
};

Component Take(char *p)
{
    Component c{};
    char *dot = strchr(p, '.');
    c.fDot = dot != nullptr;
    if (dot != nullptr) {
        *dot = '\0';
        c.pNext = dot + 1;
    } else {
        c.pNext = p + strlen(p);
    }
    c.value = strtoll(p, nullptr, 10);
    if (c.value == 0) {
        if (strcasecmp(p, "alpha") == 0)
            c.value = -30;
        else if (strcasecmp(p, "beta") == 0)
            c.value = -20;
        else if (strcasecmp(p, "rc") == 0)
            c.value = -10;
    }
    return c;
}

}  // namespace

int UPDTCompareVersionString(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    if (*a == '\0' && *b != '\0')
        return -1;
    if (*b == '\0' && *a != '\0')
        return 1;

    // Only the first 31 characters of each take part.
    char bufA[32] = {}, bufB[32] = {};
    strncpy(bufA, a, sizeof(bufA) - 1);
    strncpy(bufB, b, sizeof(bufB) - 1);

    char *pa = bufA;
    char *pb = bufB;
    for (;;) {
        Component ca = Take(pa);
        Component cb = Take(pb);
        if (ca.value != cb.value)
            return ca.value > cb.value ? 1 : -1;
        if (ca.fDot && *ca.pNext != '\0') {
            if (!cb.fDot)
                return 1;
        } else if (!cb.fDot || *cb.pNext == '\0') {
            return 0;
        } else if (!ca.fDot) {
            return -1;
        }
        // On to the next pair; when a's '.' ended its text, a's next
        // component is empty and counts 0.
        pa = ca.pNext;
        pb = cb.pNext;
    }
}
