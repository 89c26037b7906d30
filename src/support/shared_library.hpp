#pragma once
// A shared object opened at first use (dlopen), so that a program which never needs a heavy
// dependency never pays for loading it and the libraries it pulls in.
#include <string>

namespace zanth_tessel::support {

class SharedLibrary {
public:
    // Opens `name`: a soname ("libcurl.so.4") searched as the dynamic loader does, or a path.
    // Throws ImportError carrying the loader's message when it cannot be loaded. The object is
    // never unmapped (RTLD_NODELETE): threads it started may outlive this handle.
    explicit SharedLibrary(const std::string& name);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of `symbol`; throws ImportError when the object does not define it.
    void* symbol(const char* symbol) const;

    // Points `fn` at the function named `name`: `lib.bind(api.curl_easy_init, "curl_easy_init")`,
    // where the member's type is `decltype(&::curl_easy_init)`.
    template <typename Fn>
    void bind(Fn& fn, const char* name) const {
        fn = reinterpret_cast<Fn>(symbol(name));
    }

    const std::string& name() const noexcept { return name_; }

    // The folder of the shared object this code is linked into (where modules built beside the
    // library live), without a trailing slash.
    static std::string own_directory();

private:
    std::string name_;
    void* handle_ = nullptr;
};

// A function table: opens `soname` and fills an `Api` struct of typed function pointers through
// `bind`, which names each symbol (`object.bind(api.open, "magic_open")`) and may finish setting
// the library up. Throws ImportError with the loader's message when the object or a symbol is
// missing. Callers keep the table in a function-local static of their accessor, so the object is
// opened on the first call from any thread, once, and a throwing first call is retried by the
// next one. The handle may go: the object stays mapped.
template <typename Api>
Api function_table(const std::string& soname, void (*bind)(const SharedLibrary& object, Api& api)) {
    const SharedLibrary object(soname);
    Api api{};
    bind(object, api);
    return api;
}

}  // namespace zanth_tessel::support
