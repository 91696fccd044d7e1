// Scoped owner of a boot-partition mount (not part of the library's
// interface): the caller mounts through qira_boot.h and hands the result to
// the owner, which unmounts at the end of the scope only what that mount
// actually mounted, so that every way out of a step keeps to one unmount per
// successful mount.
//
//   qiraboot::ScopedBootMount boot(QIRABootPart2Mount(), QIRABootPart2Umount);
//   if (!boot.Held())
//       return fail;            // nothing mounted, nothing to unmount
//   if (step() != 0)
//       return fail;            // unmounted here
//   int ret = boot.Release();   // unmounted now, with the unmount's result
#ifndef QIRA_BOOT_SCOPED_H
#define QIRA_BOOT_SCOPED_H

#include <utility>

#include "qira_boot.h"

namespace qiraboot {

class ScopedBootMount {
public:
    ScopedBootMount() = default;
    // iMountResult: what the mount returned (0: mounted, the lock held);
    // pfnUmount: the unmount that pairs with it.
    ScopedBootMount(int iMountResult, int (*pfnUmount)(void))
        : pfnUmount_(iMountResult == 0 ? pfnUmount : nullptr)
    {
    }
    ScopedBootMount(ScopedBootMount &&other) noexcept : pfnUmount_(std::exchange(other.pfnUmount_, nullptr)) {}
    ScopedBootMount &operator=(ScopedBootMount &&other) noexcept
    {
        if (this != &other) {
            Release();
            pfnUmount_ = std::exchange(other.pfnUmount_, nullptr);
        }
        return *this;
    }
    ScopedBootMount(const ScopedBootMount &) = delete;
    ScopedBootMount &operator=(const ScopedBootMount &) = delete;
    ~ScopedBootMount() { Release(); }

    // True while a mount is held.
    bool Held() const { return pfnUmount_ != nullptr; }
    // Unmounts now when a mount is held and returns the unmount's result
    // (-1 when the partition stays mounted); 0 when nothing is held.
    int Release()
    {
        int (*pfnUmount)(void) = std::exchange(pfnUmount_, nullptr);
        return pfnUmount != nullptr ? pfnUmount() : 0;
    }
    // Leaves the mount to the caller, who unmounts it itself.
    void Dismiss() { pfnUmount_ = nullptr; }

private:
    int (*pfnUmount_)(void) = nullptr;
};

}  // namespace qiraboot

#endif
