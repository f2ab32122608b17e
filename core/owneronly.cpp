/*
 * Makes a file readable and writable by its owner alone, and tells whether it already is. On
 * Windows both functions first take the SID of the user the process runs as. restrict() then
 * writes a protected DACL with one full-access entry for that SID, and holds() accepts only a
 * protected DACL whose allow entries all name it. Elsewhere holds() compares the masked permission
 * bits with owner read and write, and restrict() sets those bits only when holds() says no.
 */
#include "core/owneronly.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>

#include <aclapi.h>

#include <memory>
#include <vector>
#endif

namespace OwnerOnly {

#ifdef Q_OS_WIN

namespace {

// The SID of the user this process runs as, inside buffer.
PSID currentUser(std::vector<char> &buffer)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    // Called with no buffer, this call only reports in size how many bytes TOKEN_USER needs.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    // The SID points into buffer, so the caller must keep buffer alive for as long as it uses the
    // result.
    return ok ? reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid : nullptr;
}

std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

} // namespace

bool restrict(const QString &path)
{
    std::vector<char> buffer;
    PSID user = currentUser(buffer);
    if (!user)
        return false;
    EXPLICIT_ACCESS_W access = {};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(user);
    PACL acl = nullptr;
    // With no old ACL the new one holds this single entry. The system allocates it, and LocalFree
    // below releases it whether or not the set succeeded.
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS)
        return false;
    std::wstring name = nativePath(path);
    // Protected: the entries the folder hands down (Users, Everyone) go.
    const DWORD rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    return rc == ERROR_SUCCESS;
}

bool holds(const QString &path)
{
    std::vector<char> buffer;
    PSID user = currentUser(buffer);
    if (!user)
        return false;
    std::wstring name = nativePath(path);
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                              nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    const std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // A missing DACL, or one not protected from inheritance, fails at once.
    if (!acl || !GetSecurityDescriptorControl(descriptor, &control, &revision) || !(control & SE_DACL_PROTECTED))
        return false;
    // Only access-allowed entries are compared, and each must name the current user; entries of
    // other types are passed over.
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        ACE_HEADER *header = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<LPVOID *>(&header)))
            return false;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        const auto *allowed = reinterpret_cast<ACCESS_ALLOWED_ACE *>(header);
        if (!EqualSid(user, const_cast<DWORD *>(&allowed->SidStart)))
            return false;
    }
    return true;
}

#else

namespace {

const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Owner, group and others: not the "user" view Qt adds.
const QFileDevice::Permissions modeBits(0x7077);

} // namespace

bool restrict(const QString &path)
{
    // A missing file fails both holds() and setPermissions().
    return holds(path) || QFile::setPermissions(path, ownerOnly);
}

bool holds(const QString &path)
{
    // The masked bits must equal owner read and write exactly. A missing file fails before the
    // bits are read.
    return QFile::exists(path) && (QFile::permissions(path) & modeBits) == ownerOnly;
}

#endif

} // namespace OwnerOnly
