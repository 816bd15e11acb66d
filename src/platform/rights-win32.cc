// The Windows side of the rights of files that Harvex writes.
#include "platform/rights-win32.h"

#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <string>
#include <vector>

#include "platform/walk-win32.h"

namespace harvex {

namespace {

// What the user running Harvex may do with a temporary file of its own: write it, read it
// back, remove it, and give it the rights, owner and group of the file it replaces.
constexpr DWORD kOwnRights =
    FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER;

// What the token of this process holds of one kind (its user, its default rights); empty
// when it cannot be read.
std::vector<unsigned char> tokenInformation(TOKEN_INFORMATION_CLASS kind) {
  HANDLE opened = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened) == 0)
    return {};
  const Handle token(opened);
  DWORD size = 0;
  GetTokenInformation(token.get(), kind, nullptr, 0, &size);
  std::vector<unsigned char> information(size);
  if (size == 0 || GetTokenInformation(token.get(), kind, information.data(), size, &size) == 0)
    return {};
  return information;
}

// A security descriptor that gives the user running Harvex alone any rights: one entry,
// protected from those that the folder passes on to its files. Wine shows it as permission
// bits for the file's owner and, as Wine gives a group what the owner may do, its group,
// both less the umask; others get none.
class OwnerOnly {
 public:
  OwnerOnly() {
    user_ = tokenInformation(TokenUser);
    if (user_.empty())
      return;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_.resize(aclSize);
    ACL* acl = reinterpret_cast<ACL*>(acl_.data());
    made_ = InitializeAcl(acl, aclSize, ACL_REVISION) != 0 &&
            AddAccessAllowedAce(acl, ACL_REVISION, kOwnRights, sid) != 0 &&
            InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) != 0 &&
            SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) != 0 &&
            SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) != 0;
    attributes_.lpSecurityDescriptor = &descriptor_;
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  // Null when the user running Harvex cannot be told.
  SECURITY_ATTRIBUTES* attributes() { return made_ ? &attributes_ : nullptr; }

 private:
  std::vector<unsigned char> user_;  // a TOKEN_USER, followed by the SID it points to
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  bool made_ = false;
};

// Whether a folder's rights include any that its new files inherit.
bool passesRightsOn(const std::wstring& folder) {
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool passes = false;
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount && !passes; ++i) {
    ACE_HEADER* ace = nullptr;
    passes = GetAce(acl, i, reinterpret_cast<void**>(&ace)) != 0 &&
             (ace->AceFlags & OBJECT_INHERIT_ACE) != 0;
  }
  LocalFree(descriptor);
  return passes;
}

}  // namespace

SECURITY_ATTRIBUTES* ownerOnlyRights() {
  static OwnerOnly ownerOnly;
  return ownerOnly.attributes();
}

void takeNewFileRights(const std::wstring& path) {
  ACL empty;
  PACL rights = InitializeAcl(&empty, sizeof empty, ACL_REVISION) != 0 ? &empty : nullptr;
  std::vector<unsigned char> given;
  if (!passesRightsOn(folderOf(path))) {
    given = tokenInformation(TokenDefaultDacl);
    if (given.empty())
      return;
    rights = reinterpret_cast<TOKEN_DEFAULT_DACL*>(given.data())->DefaultDacl;
  }
  if (rights != nullptr)
    SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, rights, nullptr);
}

// Windows lets a user give a file no owner but himself without a privilege, and Wine gives
// a file no other POSIX owner at all.
void giveOwnerOf(const std::wstring& temporary, const std::wstring& replaced) {
  PSID owner = nullptr;
  PSID group = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(replaced.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, &owner, &group,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return;
  wchar_t* const name = const_cast<wchar_t*>(temporary.c_str());
  if (owner != nullptr)
    SetNamedSecurityInfoW(name, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr,
                          nullptr);
  if (group != nullptr)
    SetNamedSecurityInfoW(name, SE_FILE_OBJECT, GROUP_SECURITY_INFORMATION, nullptr, group, nullptr,
                          nullptr);
  LocalFree(descriptor);
}

}  // namespace harvex
