// The version resource of the built kelvix.dll, as Explorer's properties
// and installers read it: the numbers and strings come from the header's
// version, and FileVersion names the revision the module presents to hosts.
#include "build_path.h"
#include "recording_host.h"

#include "kelvix/kelvix.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace kelvix::test;

namespace {

// The copyright line of the LICENSE shipped beside the DLL.
std::string license_copyright()
{
    std::ifstream license(build_path(KELVIX_TEST_LICENSE));
    std::string line;
    while (std::getline(license, line))
        if (line.rfind("Copyright ", 0) == 0)
            return line;
    return "<no copyright line in " KELVIX_TEST_LICENSE ">";
}

class version_info_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = module_path();
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        ASSERT_NE(size, 0u) << path << " has no version resource (error " << GetLastError() << ")";
        data_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data_.data()));
    }

    const VS_FIXEDFILEINFO* fixed()
    {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(data_.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
            return nullptr;
        return static_cast<const VS_FIXEDFILEINFO*>(value);
    }

    // The string under the language and code page the resource lists first.
    std::string string_value(const char* name)
    {
        struct translation {
            WORD language;
            WORD code_page;
        };
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(data_.data(), "\\VarFileInfo\\Translation", &value, &length) ||
            length < sizeof(translation))
            return "<no translation>";
        const auto* first = static_cast<const translation*>(value);
        char query[64];
        std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", first->language, first->code_page, name);
        if (!VerQueryValueA(data_.data(), query, &value, &length) || length == 0)
            return "<no " + std::string(name) + ">";
        return static_cast<const char*>(value);
    }

    std::vector<unsigned char> data_;
};

TEST_F(version_info_test, fixed_numbers_are_the_header_version)
{
    const VS_FIXEDFILEINFO* info = fixed();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
    const DWORD high = MAKELONG(KELVIX_VERSION_MINOR, KELVIX_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, KELVIX_VERSION_PATCH);
    EXPECT_EQ(info->dwFileVersionMS, high);
    EXPECT_EQ(info->dwFileVersionLS, low);
    EXPECT_EQ(info->dwProductVersionMS, high);
    EXPECT_EQ(info->dwProductVersionLS, low);
    EXPECT_EQ(info->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(info->dwFileFlags & info->dwFileFlagsMask & VS_FF_DEBUG, 0u);
}

TEST_F(version_info_test, strings_name_the_version_and_the_module)
{
    struct expected_string {
        const char* name;
        std::string value;
    };
    const expected_string cases[] = {
        {"ProductName", "kelvix"},  {"ProductVersion", KELVIX_VERSION_STRING}, {"OriginalFilename", "kelvix.dll"},
        {"InternalName", "kelvix"}, {"LegalCopyright", license_copyright()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(string_value(c.name), c.value) << c.name;
    EXPECT_NE(string_value("FileDescription").find("kelvix"), std::string::npos) << string_value("FileDescription");
}

// The revision in FileVersion is the one init hands a host: both come from
// the same stamp of the build.
TEST_F(version_info_test, file_version_names_the_presented_revision)
{
    recording_host host;
    ASSERT_TRUE(host.load());
    ASSERT_EQ(host.init(), KELVIX_INIT_OK);
    ASSERT_NE(host.info.revision, nullptr);
    EXPECT_EQ(string_value("FileVersion"), std::string(KELVIX_VERSION_STRING " (") + host.info.revision + ")");
}

} // namespace
