// The unit of the targets that compile the precompiled headers
// (cmake/TarvonPrecompiledHeaders.cmake): they have no code of their own.
