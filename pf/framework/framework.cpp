// Placeholder translation unit until the framework has sources of its own.
namespace Kwpf { int framework_placeholder = 0; }
