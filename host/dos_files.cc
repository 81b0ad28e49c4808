// PLACEHOLDER: replaced by the real implementation of this module.
#include "host/dos_files.h"
namespace tarnwick {
DosFile::~DosFile() { Close(); }
DosFile::DosFile(DosFile&& other) noexcept { *this = std::move(other); }
DosFile& DosFile::operator=(DosFile&& other) noexcept { descriptor_ = other.descriptor_; other.descriptor_ = -1; return *this; }
std::int64_t DosFile::Length() const { return 0; }
FileErrorCode DosFile::Seek(std::int64_t) { return kDeviceIoError; }
FileErrorCode DosFile::Read(std::int64_t, std::string&) { return kDeviceIoError; }
FileErrorCode DosFile::Write(std::string_view) { return kDeviceIoError; }
FileErrorCode DosFile::ReadAll(std::string&) { return kDeviceIoError; }
void DosFile::Close() { descriptor_ = -1; }
DosFiles::DosFiles() = default;
DosFiles::DosFiles(std::map<char, std::string> drives) : drives_(std::move(drives)) {}
FileErrorCode DosFiles::Open(std::string_view, OpenMode, DosFile&) const { return kDeviceIoError; }
std::string DosFiles::FindFirstFile(std::string_view) const { return {}; }
FileErrorCode DosFiles::DeleteFiles(std::string_view) const { return kDeviceIoError; }
FileErrorCode DosFiles::Rename(std::string_view, std::string_view) const { return kDeviceIoError; }
FileErrorCode DosFiles::MakeDirectory(std::string_view) const { return kDeviceIoError; }
FileErrorCode DosFiles::RemoveDirectory(std::string_view) const { return kDeviceIoError; }
bool DosFiles::DirectoryExists(std::string_view) const { return false; }
FileErrorCode DosFiles::ListDirectory(std::string_view, std::vector<DirectoryEntry>&) const { return kDeviceIoError; }
FileErrorCode DosFiles::ResolvePath(std::string_view, std::string&) const { return kDeviceIoError; }
}  // namespace tarnwick
