// Forced into every library source of the WebAssembly build. Debian's emscripten ships the
// C++ library of LLVM 14, which lacks std::make_unique_for_overwrite (C++20); this gives the
// library the same call, an uninitialised array, where the standard library does not.
#pragma once
#include <memory>
#include <type_traits>

#if !defined(__cpp_lib_smart_ptr_for_overwrite)
namespace std {
template <class T>
    requires is_unbounded_array_v<T>
unique_ptr<T> make_unique_for_overwrite(size_t n) {
    return unique_ptr<T>(new remove_extent_t<T>[n]);
}
template <class T>
    requires(!is_array_v<T>)
unique_ptr<T> make_unique_for_overwrite() {
    return unique_ptr<T>(new T);
}
}  // namespace std
#endif
