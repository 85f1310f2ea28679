// Owners of C library handles: every handle the agent holds (curl, CUPS, cairo, poppler, OpenSSL,
// Paho, iconv, xcb) is a CHandle named by the library's own release function, so each handle
// type has one deleter, written nowhere but here, and its owner can be moved but never copied: a
// copy would release it twice.
//   CHandle<cairo_t, cairo_destroy> cr(cairo_create(surface));
// The release function runs once, when the owner goes or is reset, and never for null. Handles
// released with a count beside them (cupsFreeDests, cupsFreeOptions) have CArray.
#pragma once

#include <memory>
#include <utility>

template <auto Release>
struct CRelease {
    template <typename T>
    void operator()(T* handle) const noexcept
    {
        Release(handle);
    }
};

template <typename T, auto Release>
using CHandle = std::unique_ptr<T, CRelease<Release>>;

// An array a C library allocates with its count and frees with both, such as CUPS's destinations
// (cupsGetDests2, cupsFreeDests) and options (cupsAddOption, cupsFreeOptions). Move-only; the
// library fills count and data through the pointers it is handed.
template <typename T, auto Release>
class CArray {
public:
    CArray() = default;
    ~CArray() { reset(); }
    CArray(const CArray&) = delete;
    CArray& operator=(const CArray&) = delete;
    CArray(CArray&& other) noexcept
        : m_count(std::exchange(other.m_count, 0)), m_data(std::exchange(other.m_data, nullptr))
    {
    }
    CArray& operator=(CArray&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_count = std::exchange(other.m_count, 0);
            m_data = std::exchange(other.m_data, nullptr);
        }
        return *this;
    }

    int count() const { return m_count; }
    T* data() const { return m_data; }
    T& operator[](int i) const { return m_data[i]; }
    // For the library to fill: set count(), and give data() as T**.
    void setCount(int count) { m_count = count; }
    T** out() { return &m_data; }

    void reset()
    {
        if (m_data)
            Release(m_count, m_data);
        m_count = 0;
        m_data = nullptr;
    }

private:
    int m_count = 0;
    T* m_data = nullptr;
};
