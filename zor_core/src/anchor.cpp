// Anchors the core library until its first sources land.
namespace zor_core { void library_anchor() {} }
