// The patch's VERSION reader over fuzzed VERSION files. Properties:
//   - a refusal gives -1 with the error number 9 (no model identity) or 7;
//   - an accepted file leaves the error number alone and gives a version the
//     rules can use: a build number, a version code above 99 made from the
//     major and minor versions, extract sizes from 0 to 2^40 KB, and the
//     model identity and sizes that the key=value reader finds in the file;
//   - the file is never changed and nothing is left in /tmp.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "qlibc_keyvalue.h"
#include "updt_version.h"

namespace {

const char kDir[] = "/fuzz/patch";
const char kPath[] = "/fuzz/patch/VERSION";

std::string ValueOf(const char *szKey)
{
    char buf[8192] = "";
    QLIBCFileGetKeyValue(kPath, szKey, buf, sizeof(buf), 0);
    return buf;
}

}  // namespace

int FuzzOne(const uint8_t *data, size_t size)
{
    fuzz::EnterPrivateTreeOnce(kDir);
    if (size > 8192)
        return 0;
    const std::string file(reinterpret_cast<const char *>(data), size);
    fuzz::WriteFile(kPath, file);

    UPDT_PATCH_VERSION v;
    memset(&v, 0x5A, sizeof(v));
    int err = 12345;
    const int rc = UPDTGetPatchVersion(kDir, &v, &err);

    FUZZ_CHECK(fuzz::ReadFile(kPath) == file, "the reader changed the file");
    FUZZ_CHECK(fuzz::LeftInTmp().empty(), "something was left in /tmp");
    if (rc != 0) {
        FUZZ_CHECK(rc == -1 && (err == 7 || err == 9), "refused with %d, error number %d", rc, err);
        return 0;
    }
    FUZZ_CHECK(err == 12345, "an accepted file set the error number %d", err);
    FUZZ_CHECK(memchr(v.szUnique, '\0', sizeof(v.szUnique)) != nullptr, "model identity not ended");
    FUZZ_CHECK(v.szUnique == ValueOf("unique"), "model identity [%s], file says [%s]", v.szUnique,
               ValueOf("unique").c_str());
    FUZZ_CHECK(v.buildNumber != 0, "accepted without a build number");
    FUZZ_CHECK(v.versionCode > 99 && v.versionCode == UPDTVersionCode(v.majorVersion, v.minorVersion),
               "version code %d for %d.%d", v.versionCode, v.majorVersion, v.minorVersion);
    const struct {
        const char *szKey;
        int64_t value;
    } sizes[] = {{"extractsize", v.extractSize},
                 {"packageextractsize", v.packageExtractSize},
                 {"indexdbextractsize", v.indexdbExtractSize},
                 {"qirahdpackimgextractsize", v.hdpackImgExtractSize}};
    for (const auto &s : sizes) {
        FUZZ_CHECK(s.value >= 0 && s.value <= UPDT_MAX_EXTRACT_SIZE, "%s %lld", s.szKey, (long long)s.value);
        FUZZ_CHECK(s.value == strtoll(ValueOf(s.szKey).c_str(), nullptr, 10), "%s %lld, file says [%s]", s.szKey,
                   (long long)s.value, ValueOf(s.szKey).c_str());
    }
    return 0;
}
