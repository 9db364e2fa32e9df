// The program's own resources on Windows: the resource section of its module, compiled by
// windres from products/<name>/product.rc. Pictures and the icon are handed out as the files they
// were made from (.bmp, .ico), as on every platform.
#include "platform/resources.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <windows.h>

namespace fwup {

namespace {

// Resource data stays mapped for the life of the module.
std::optional<Bytes> resourceBytes(HMODULE module, LPCSTR type, int id) {
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type);
    if (!found) return std::nullopt;
    HGLOBAL loaded = LoadResource(module, found);
    const DWORD size = SizeofResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return std::nullopt;
    return Bytes(static_cast<const std::uint8_t*>(data), size);
}

void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t getLe(Bytes bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

// A bitmap resource is the file without its 14-byte file header; the header is made again.
std::optional<std::vector<std::uint8_t>> bitmapFile(Bytes dib) {
    if (dib.size() < 16) return std::nullopt;
    const std::uint32_t headerSize = getLe(dib, 0, 4);
    if (headerSize < 12 || headerSize > dib.size()) return std::nullopt;
    std::uint32_t palette = 0;
    if (headerSize >= 40) {
        const std::uint32_t bits = getLe(dib, 14, 2);
        const std::uint32_t compression = getLe(dib, 16, 4);
        std::uint32_t colours = getLe(dib, 32, 4);
        if (colours == 0 && bits <= 8) colours = 1u << bits;
        palette = colours * 4;
        if (headerSize == 40 && compression == BI_BITFIELDS) palette += 12;
    } else {
        const std::uint32_t bits = getLe(dib, 10, 2);
        palette = bits <= 8 ? (1u << bits) * 3 : 0;
    }
    std::vector<std::uint8_t> file{'B', 'M'};
    putLe(file, static_cast<std::uint32_t>(14 + dib.size()), 4);
    putLe(file, 0, 4);
    putLe(file, 14 + headerSize + palette, 4);
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

// An icon resource is a directory (RT_GROUP_ICON) whose entries name the images (RT_ICON); the
// file holds the same directory with file offsets, then the images in order.
std::optional<std::vector<std::uint8_t>> iconFile(HMODULE module, Bytes group) {
    constexpr std::size_t groupEntrySize = 14;
    constexpr std::size_t fileEntrySize = 16;
    if (group.size() < 6) return std::nullopt;
    const std::uint32_t count = getLe(group, 4, 2);
    if (group.size() < 6 + count * groupEntrySize) return std::nullopt;
    std::vector<std::uint8_t> file(group.begin(), group.begin() + 6);
    std::vector<std::uint8_t> images;
    std::uint32_t offset = static_cast<std::uint32_t>(6 + count * fileEntrySize);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Bytes entry = group.subspan(6 + i * groupEntrySize, groupEntrySize);
        const auto image = resourceBytes(module, MAKEINTRESOURCEA(3) /* RT_ICON */,
                                         static_cast<int>(getLe(entry, 12, 2)));
        if (!image) return std::nullopt;
        file.insert(file.end(), entry.begin(), entry.begin() + 8);
        putLe(file, static_cast<std::uint32_t>(image->size()), 4);
        putLe(file, offset, 4);
        offset += static_cast<std::uint32_t>(image->size());
        images.insert(images.end(), image->begin(), image->end());
    }
    file.insert(file.end(), images.begin(), images.end());
    return file;
}

// The program's own file name; empty when it cannot be had (the buffer grows by 256 bytes up
// to 64 KiB).
std::string ownFileName() {
    for (DWORD size = 256; size < 65535; size += 256) {
        std::string name(size, '\0');
        const DWORD length = GetModuleFileNameA(nullptr, name.data(), size);
        if (length == 0) return {};
        if (length < size) {
            name.resize(length);
            return name;
        }
    }
    return {};
}

class ModuleResources final : public Resources {
public:
    ModuleResources() : module_(GetModuleHandleA(nullptr)) {}

    std::optional<std::string> string(int id) const override {
        // With no buffer, the loader hands out the entry itself (UTF-16, not terminated).
        const wchar_t* text = nullptr;
        const int length =
            LoadStringW(module_, static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
        if (length <= 0 || text == nullptr) return std::nullopt;
        const int size = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
        std::string result(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_ACP, 0, text, length, result.data(), size, nullptr, nullptr);
        return result;
    }

    std::optional<Bytes> data(std::string_view type, int id) const override {
        return resourceBytes(module_, std::string(type).c_str(), id);
    }

    std::optional<Bytes> bitmap(int id) const override {
        return made(bitmaps_, id, [&]() -> std::optional<std::vector<std::uint8_t>> {
            const auto dib = resourceBytes(module_, MAKEINTRESOURCEA(2) /* RT_BITMAP */, id);
            return dib ? bitmapFile(*dib) : std::nullopt;
        });
    }

    std::optional<Bytes> icon(int id) const override {
        return made(icons_, id, [&]() -> std::optional<std::vector<std::uint8_t>> {
            const auto group = resourceBytes(module_, MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, id);
            return group ? iconFile(module_, *group) : std::nullopt;
        });
    }

    // The language-neutral, UTF-16 block of the program file's version information.
    std::optional<std::string> versionValue(std::string_view name) const override {
        const std::string file = ownFileName();
        if (file.empty()) return std::nullopt;
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &ignored);
        if (size == 0) return std::nullopt;
        std::vector<char> block(size);
        if (!GetFileVersionInfoA(file.c_str(), 0, size, block.data())) return std::nullopt;
        const std::string query = "\\StringFileInfo\\000004b0\\" + std::string(name);
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(block.data(), query.c_str(), &value, &length) || value == nullptr)
            return std::nullopt;
        // The length counts the terminator where there is one.
        return std::string(static_cast<const char*>(value),
                           strnlen(static_cast<const char*>(value), length));
    }

private:
    using Made = std::map<int, std::optional<std::vector<std::uint8_t>>>;

    // Files made once and kept: the views handed out stay valid for the object's life.
    template <typename Make> std::optional<Bytes> made(Made& cache, int id, Make make) const {
        std::lock_guard lock(mutex_);
        auto it = cache.find(id);
        if (it == cache.end()) it = cache.emplace(id, make()).first;
        if (!it->second) return std::nullopt;
        return Bytes(*it->second);
    }

    HMODULE module_;
    mutable std::mutex mutex_;
    mutable Made bitmaps_;
    mutable Made icons_;
};

} // namespace

const Resources& productResources() {
    static const ModuleResources resources;
    return resources;
}

} // namespace fwup
