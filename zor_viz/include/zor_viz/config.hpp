#pragma once
// The render configuration as read (schema version 1): records with their defaults, read from
// JSON by config/read.cpp and checked by config/validate.cpp. A Config is never changed after
// reading; every stage reads it by reference.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zor_viz/error.hpp"
#include "zor_core/expected.hpp"
#include "zor_viz/expr.hpp"

namespace zor_viz::config {

enum class OnMissing : uint8_t { Error, Warn, Ignore };
enum class DieSource : uint8_t { Layers };
enum class ViewMode : uint8_t { Axonometric, Section };
enum class Axis : uint8_t { X, Y };
enum class SortMode : uint8_t { Pairwise, Depth };

// The default of view.background.
std::string default_none();

struct TechCfg {
    std::vector<std::string> expect_layers;
    OnMissing on_missing_layer = OnMissing::Error;
};

struct UnitsCfg {
    std::string z = "um";
    static UnitsCfg default_() { return UnitsCfg{}; }
};

struct DieCfg {
    DieSource source = DieSource::Layers;
    double margin = 0.0;
    std::optional<double> xmin;
    std::optional<double> xmax;
    std::optional<double> ymin;
    std::optional<double> ymax;
};

struct ZEndpoint {
    struct Expr {
        std::string text;
    };
    struct LandsOn {
        std::vector<std::string> lands_on;
    };
    std::variant<Expr, LandsOn> v;

    const Expr* as_expr() const { return std::get_if<Expr>(&v); }
    const LandsOn* as_lands_on() const { return std::get_if<LandsOn>(&v); }
};

struct SolidCfg {
    std::string name;
    std::string expr;
    std::array<ZEndpoint, 2> z;
    std::string style;
    bool visible = true;
    bool fill_around = false;
    double opacity = 1.0;
    std::optional<int32_t> draw_order;
    std::optional<std::string> label;
};

using Point = std::vector<double>;
using Point3 = std::array<double, 3>;

struct Annotation {
    struct Callout {
        Point at;
        std::string text;
        std::optional<Point> label_at;
        std::optional<std::string> color;
    };
    struct Label {
        Point at;
        std::string text;
        std::optional<std::string> color;
    };
    struct Ruler {
        Point from;
        Point to;
        std::optional<std::string> text;
        std::optional<std::string> color;
    };
    std::variant<Callout, Label, Ruler> v;

    // The anchor points as given, in order: callout at (then label_at), label at, ruler from, to.
    std::vector<const Point*> raw_points() const;
    const std::optional<std::string>& color() const;
    // Anchor points in 3-D: [x, y] takes z from the constant `surface` (0 without it). Only
    // for annotations that passed validation (two or three numbers per point).
    std::vector<Point3> points(const std::map<std::string, double>& constants) const;
};

struct Box3 {
    std::optional<double> xmin;
    std::optional<double> xmax;
    std::optional<double> ymin;
    std::optional<double> ymax;
    std::optional<double> zmin;
    std::optional<double> zmax;
};

struct Cutaway {
    bool enabled = false;
    Box3 bounds;
};

struct Section {
    Axis axis = Axis::Y;
    double offset = 0.0;
};

struct ViewCfg {
    ViewMode mode = ViewMode::Axonometric;
    double azimuth = 0.0;
    double elevation = 0.0;
    double scale = 0.0;
    double z_exaggeration = 0.0;
    double margin = 0.0;
    std::string background = default_none();
    Box3 clip;
    Cutaway cutaway;
    Section section;
    SortMode sort = SortMode::Pairwise;
};

struct Shading {
    double top = 1.0;
    double bottom = 0.55;
    double side_a = 0.84;
    double side_b = 0.68;
    double cut = 0.92;
};

// The widest outline validation lets through, either sign, in drawing units.
inline constexpr double kMaxStrokeWidth = 100000.0;

struct Stroke {
    double width = 0.35;
    double opacity = 0.9;
};

struct Legend {
    double size = 36.0;
    std::string color = "#000000";
    static Legend default_() { return Legend{}; }
};

struct Material {
    std::string fill;
    std::string stroke;
};

struct StyleCfg {
    bool inline_labels = false;
    Shading shading;
    Stroke stroke;
    Legend legend;
    std::map<std::string, Material> materials;
};

struct Parsed;

struct Config {
    uint32_t schema_version = 0;
    TechCfg tech;
    UnitsCfg units;
    DieCfg die;
    std::map<std::string, double> constants;
    std::vector<SolidCfg> solid;
    std::vector<Annotation> annotation;
    ViewCfg view;
    StyleCfg style;

    // Reads the text (read.cpp) and validates it; the first problem is the error.
    static zor_core::expected<Parsed, VizError> from_json(std::string_view text);
    // The checks that need no layout, in their fixed order; one tree per solid.
    zor_core::expected<std::vector<expr::Ast>, VizError> validate() const;
};

struct Parsed {
    Config config;
    std::vector<expr::Ast> asts;
};

// The reader alone: the Config, or the reader's message with its line and column
// ("missing field `view` at line 1 column 2").
zor_core::expected<Config, std::string> read_json(std::string_view text);

// "#" and six hexadecimal digits.
bool is_hex_color(std::string_view s);

}  // namespace zor_viz::config
