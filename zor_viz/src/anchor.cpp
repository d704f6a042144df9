// The visualisation library lands with its own work; this keeps the target buildable.
namespace zor_viz { void library_anchor() {} }
