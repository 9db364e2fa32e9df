#pragma once

#include "platform/text.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fwup {

using Bytes = std::span<const std::uint8_t>;

// The program's own resources: string table, binary data (the firmware package is
// data("IMAGE", 402)), bitmaps and icons as file images (.bmp, .ico), and the values of the
// version information ("ProductName", "ProductVersion", ...). Code reads resources only through
// this interface; the product build provides one, tests build their own.
class Resources {
public:
    virtual ~Resources() = default;
    virtual std::optional<std::string> string(int id) const = 0;
    virtual std::optional<Bytes> data(std::string_view type, int id) const = 0;
    virtual std::optional<Bytes> bitmap(int id) const = 0;
    virtual std::optional<Bytes> icon(int id) const = 0;
    virtual std::optional<std::string> versionValue(std::string_view name) const = 0;
};

// Resources held in tables. Blobs are views: the generated product table points them at data
// compiled into the program; tests hand in their own bytes with the add* calls, which keep a copy.
class ResourceTable final : public Resources {
public:
    std::map<int, std::string> strings;
    std::map<std::pair<std::string, int>, Bytes, std::less<>> blobs; // ("IMAGE", 402) etc.
    std::map<int, Bytes> bitmaps;
    std::map<int, Bytes> icons;
    std::map<std::string, std::string, std::less<>> version;

    Bytes keep(std::vector<std::uint8_t> bytes) { return owned_.emplace_back(std::move(bytes)); }
    Bytes keep(std::string_view text) {
        return keep(std::vector<std::uint8_t>(text.begin(), text.end()));
    }

    std::optional<std::string> string(int id) const override {
        if (auto it = strings.find(id); it != strings.end()) return it->second;
        return std::nullopt;
    }
    std::optional<Bytes> data(std::string_view type, int id) const override {
        for (const auto& [key, bytes] : blobs)
            if (key.second == id && equalsIgnoreCase(key.first, type)) return bytes;
        return std::nullopt;
    }
    std::optional<Bytes> bitmap(int id) const override { return find(bitmaps, id); }
    std::optional<Bytes> icon(int id) const override { return find(icons, id); }
    std::optional<std::string> versionValue(std::string_view name) const override {
        if (auto it = version.find(name); it != version.end()) return it->second;
        return std::nullopt;
    }

private:
    static std::optional<Bytes> find(const std::map<int, Bytes>& table, int id) {
        if (auto it = table.find(id); it != table.end()) return it->second;
        return std::nullopt;
    }
    std::deque<std::vector<std::uint8_t>> owned_;
};

// The resources of the product this program was built for (generated at build time).
const Resources& productResources();

} // namespace fwup
