#include "products.h"
#include "wine_session.h"

// The Windows build's updaters and packages, as its tests name them.
namespace fwup::test {

std::string updaterPath(std::string_view product) {
    return windowsBuildFile(product, "updater");
}

std::string packagePath(std::string_view product) {
    return windowsBuildFile(product, "package");
}

} // namespace fwup::test
