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

}  // namespace zanth_tessel::support
