#pragma once
// Small designs and a recording painter for the viewer tests.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "zor_core/library/library.hpp"
#include "zor_gui/viewer/viewer.hpp"

namespace zor_gui::viewer::testing {

using zor_core::geo::Rectangle;
using zor_core::library::Instance;
using zor_core::library::Library;
using zor_core::project::technology::Technology;

inline LayerId L(uint16_t l, uint16_t d = 0) { return {l, d}; }
inline Shape rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return Shape(Rectangle({x0, y0}, {x1, y1})); }
inline Shape poly(std::vector<Vertex> v) { return Shape(Polygon(std::move(v))); }

struct Builder {
    Library lib{"lib"};
    Builder() = default;
    // With the technology in place before any shape, so that keep-outs follow its rules.
    explicit Builder(Technology t) : lib(Library::with_technology("lib", std::move(t))) {}
    CellId cell(const std::string& name) { return *lib.create_cell(name); }
    void add(CellId c, LayerId l, Shape s) { (void)lib.add_shape_to_cell_unchecked(c, l, std::move(s)); }
    void inst(CellId parent, CellId master, const std::string& name, Vertex at) {
        Instance i{name, master, Translate{at, zor_core::geo::Orientation::R0}};
        // The library refuses a cycle; the cycle tests append it directly.
        if (!lib.add_instance_to_cell(parent, master, i)) lib.get_cell_mut(parent)->instances.push_back(i);
    }
    Design design() {
        Technology t = lib.technology ? *lib.technology : Technology();
        return Design::new_(std::move(t), std::move(lib));
    }
    Design design(Technology t) { return Design::new_(std::move(t), std::move(lib)); }
};

struct Call {
    std::string kind;
    std::vector<Pos> pts;
    float width = 0;
    Color color;
    std::string text;
};

class RecordingPainter final : public Painter {
public:
    std::vector<Call> calls;
    void line(Pos a, Pos b, float w, Color c) override { calls.push_back({"line", {a, b}, w, c, {}}); }
    void polyline(std::span<const Pos> p, float w, Color c) override {
        calls.push_back({"polyline", {p.begin(), p.end()}, w, c, {}});
    }
    void rect_outline(ScreenRect r, float w, Color c) override { calls.push_back({"rect", {r.min, r.max}, w, c, {}}); }
    void rect_filled(ScreenRect r, float, Color c) override { calls.push_back({"rect_filled", {r.min, r.max}, 0, c, {}}); }
    void convex_filled(std::span<const Pos> p, Color c) override { calls.push_back({"convex", {p.begin(), p.end()}, 0, c, {}}); }
    void mesh(std::span<const Pos> p, Color c) override { calls.push_back({"mesh", {p.begin(), p.end()}, 0, c, {}}); }
    void circle_filled(Pos p, float r, Color c) override { calls.push_back({"circle", {p}, r, c, {}}); }
    void text(Pos at, Anchor, Font, float size, std::string_view s, Color c) override {
        calls.push_back({"text", {at}, size, c, std::string(s)});
    }
    size_t count(const std::string& kind) const {
        size_t n = 0;
        for (const auto& c : calls) n += c.kind == kind;
        return n;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.kind == "text") out.push_back(c.text);
        return out;
    }
};

// Runs `body` in a forked child under an address-space limit and a timeout, so a fault that loops
// forever or eats memory ends that child instead of the test run. `out` is what the body
// returned when the child finished normally; the status tells how it ended.
struct ChildRun {
    bool finished = false;  // the body returned and its bytes arrived
    int signal = 0;         // the signal that ended the child, 0 when none
    std::string out;
};
inline ChildRun run_in_child(const std::function<std::string()>& body, size_t memory_mb = 512, unsigned seconds = 20) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const rlimit lim{rlim_t(memory_mb) << 20, rlim_t(memory_mb) << 20};
        ::setrlimit(RLIMIT_AS, &lim);
        ::alarm(seconds);
        std::string bytes;
        try {
            bytes = body();
        } catch (...) {
            ::_exit(3);
        }
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) ::_exit(4);
            done += size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildRun r;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            r.out.append(buf, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

}  // namespace zor_gui::viewer::testing
