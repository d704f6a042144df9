#include "zor_core/library/design.hpp"

#include "zor_core/errors/convention.hpp"

namespace zor_core::project::design {

Design Design::new_(technology::Technology tech, library::Library lib) {
    lib.technology = std::move(tech);
    return Design{std::move(lib)};
}

expected<Design, library::LibraryError> Design::checked(technology::Technology tech, library::Library lib) {
    if (auto unit = lib.check_unit(tech.dbu_per_um); !unit) return unexpected(std::move(unit.error()));
    return new_(std::move(tech), std::move(lib));
}

const technology::Technology& Design::technology() const {
    if (!lib.technology) {
        zor_core::errors::panic_text("Design has no technology — use Design::new(tech, lib)");
    }
    return *lib.technology;
}

}  // namespace zor_core::project::design
