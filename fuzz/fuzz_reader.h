// A fuzz input read as a host's decisions, byte by byte; past its end every
// byte reads 0, so any input is a whole sequence of calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_pos >= m_size; }
    std::uint8_t u8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    template <class T>
    T raw()
    {
        unsigned char bytes[sizeof(T)] = {};
        for (auto& b : bytes) b = u8();
        T v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
    // One of the table's entries, or (past its end) raw bits.
    template <class T, std::size_t N>
    T pick(const T (&table)[N])
    {
        const std::uint8_t i = u8();
        return i < N ? table[i] : raw<T>();
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};
