#pragma once
// A design: a library whose technology slot is filled. What GDSII writing, rendering and the
// viewer take.

#include "zor_core/library/library.hpp"
#include "zor_core/tech/technology.hpp"

namespace zor_core::project::design {

struct Design {
    library::Library lib;

    // Stores `tech` in the library (replacing any technology it had) and wraps the library.
    static Design new_(technology::Technology tech, library::Library lib);
    // The same, refused with UnitMismatch when the library was read from a file whose database
    // unit is not the technology's: the design would be written at another size.
    static expected<Design, library::LibraryError> checked(technology::Technology tech, library::Library lib);
    // The library's technology; a design without one is a broken invariant.
    const technology::Technology& technology() const;
};

}  // namespace zor_core::project::design
