// The viewer library lands with its own work; this keeps the target buildable.
namespace zor_gui { void library_anchor() {} }
