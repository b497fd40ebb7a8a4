// Named loggers of the SNMP client library ("snmp", "socket") under the root group "All".
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <mutex>
#include <vector>

#include "pmc_runtime.h"

// Level bits combine into masks: PMC_LOG_ALL is 1+2+4+8+16 = 31, every level.
enum : uint32_t {
    PMC_LOG_ERROR = 1,
    PMC_LOG_WARN = 2,
    PMC_LOG_INFO = 4,
    PMC_LOG_DEBUG = 8,
    PMC_LOG_TRACE = 16,
    PMC_LOG_ALL = 31,
};

// Header flags.
enum : uint32_t {
    // Header bits; CPmcLogger starts with 7, all three set.
    PMC_LOG_HEADER_TIME = 1,
    PMC_LOG_HEADER_PROCESS = 2,
    PMC_LOG_HEADER_THREAD = 4,
};

// Facet identifiers of the log objects.
#define PMC_FACET_LOGGER "{6f1d2a40-3b7e-4c21-9a55-0d4c8e1b7a01}"
// The three ids differ only in their final digit, so a lookup has to compare the full string.
#define PMC_FACET_LOG_OUTPUT "{6f1d2a40-3b7e-4c21-9a55-0d4c8e1b7a02}"
#define PMC_FACET_LOG_MANAGER "{6f1d2a40-3b7e-4c21-9a55-0d4c8e1b7a03}"

// The trailing numbers give each virtual's slot, so the declarations keep this order. The
// protected non-virtual destructor means a caller ends an output through release, not delete.
class IPmcLogOutput {
public:
    virtual int32_t query_facet(const char* id, void** out) = 0;  // 0
    virtual void release() = 0;                                     // 1
    virtual const char* kind() = 0;                                 // 2
    virtual const char* name() = 0;                                 // 3
    virtual int32_t write(const char* line) = 0;                    // 4

protected:
    ~IPmcLogOutput() = default;
};

// The slot numbers are fixed, the unsupported entries 2 and 14 included. Like outputs, a logger is
// ended through release.
class IPmcLogger {
public:
    virtual int32_t query_facet(const char* id, void** out) = 0;                 // 0
    virtual int32_t query_facet2(const char* id, void** out) = 0;                // 1
    virtual int32_t unsupported2(void* a, void* b) = 0;                          // 2
    virtual void release() = 0;                                                  // 3
    virtual const char* name() = 0;                                              // 4
    virtual int32_t add_output(IPmcLogOutput* output) = 0;                       // 5
    virtual int32_t set_level_mask(uint32_t mask) = 0;                           // 6
    virtual uint32_t get_level_mask() = 0;                                       // 7
    virtual int32_t set_indent(uint32_t count) = 0;                              // 8
    virtual uint32_t get_indent() = 0;                                           // 9
    virtual int32_t set_header_flags(uint32_t flags) = 0;                        // 10
    virtual uint32_t get_header_flags() = 0;                                     // 11
    virtual int32_t set_number_base(uint32_t base) = 0;                          // 12
    virtual uint32_t get_number_base() = 0;                                      // 13
    virtual int32_t unsupported14(void* a, void* b) = 0;                         // 14
    // log takes printf-style arguments, and log_v takes the same arguments as a va_list.
    virtual int32_t log(uint32_t level, const char* format, ...) = 0;            // 15
    virtual int32_t log_v(uint32_t level, const char* format, va_list args) = 0;  // 16

protected:
    ~IPmcLogger() = default;
};

// Properties handed to an output factory; the file factory reads "ExtentionName".
class IPmcPropertySet {
public:
    // First value of the property, null when it is missing.
    virtual const char* first_value(const char* property) = 0;

protected:
    ~IPmcPropertySet() = default;
};

class IPmcLogOutputFactory {
public:
    virtual IPmcLogOutput* create_output(const char* output_name, IPmcPropertySet* properties) = 0;
    virtual const char* kind() = 0;

protected:
    ~IPmcLogOutputFactory() = default;
};

// release deletes the object, so a CPmcLogger must come from new. query_facet2 forwards to
// query_facet, and the unsupported slots return -5 and -6.
class CPmcLogger : public IPmcLogger {
public:
    explicit CPmcLogger(const char* name);
    virtual ~CPmcLogger() = default;

    int32_t query_facet(const char* id, void** out) override;
    int32_t query_facet2(const char* id, void** out) override { return query_facet(id, out); }
    int32_t unsupported2(void*, void*) override { return -5; }
    void release() override { delete this; }
    const char* name() override { return name_.c_str(); }
    int32_t add_output(IPmcLogOutput* output) override;
    int32_t set_level_mask(uint32_t mask) override;
    uint32_t get_level_mask() override;
    int32_t set_indent(uint32_t count) override;
    uint32_t get_indent() override;
    int32_t set_header_flags(uint32_t flags) override;
    uint32_t get_header_flags() override;
    int32_t set_number_base(uint32_t base) override;
    uint32_t get_number_base() override;
    int32_t unsupported14(void*, void*) override { return -6; }
    // In the format attribute the implicit this is argument 1, so 3 is the format and 4 the first
    // variadic argument.
    int32_t log(uint32_t level, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    // 0 marks a va_list: the format string is checked, the arguments are not.
    int32_t log_v(uint32_t level, const char* format, va_list args) override __attribute__((format(printf, 3, 0)));

    // The header of a line: time stamp, process id, thread id, name, level word.
    void format_log_header(char* line, size_t room, uint32_t level);

protected:
    CPmcString name_;
    // Starts with no level bit set.
    uint32_t level_mask_ = 0;
    uint32_t indent_ = 0;
    CPmcString indent_text_;
    // 7 is PMC_LOG_HEADER_TIME | PMC_LOG_HEADER_PROCESS | PMC_LOG_HEADER_THREAD.
    uint32_t header_flags_ = 7;
    uint32_t number_base_ = 10;
    std::vector<IPmcLogOutput*> outputs_;
    // Recursive, so a thread already holding it may lock it again.
    std::recursive_mutex lock_;
};

// A group takes outputs and settings through its own overrides and keeps members, but its log
// calls return -6. Its release does nothing, since the manager holds its root group by value.
class CPmcLoggerGroup final : public CPmcLogger {
public:
    CPmcLoggerGroup();
    void release() override {}
    int32_t add_output(IPmcLogOutput* output) override;
    int32_t set_level_mask(uint32_t mask) override;
    int32_t set_indent(uint32_t count) override;
    int32_t set_header_flags(uint32_t flags) override;
    int32_t set_number_base(uint32_t base) override;
    int32_t log(uint32_t, const char*, ...) override { return -6; }
    int32_t log_v(uint32_t, const char*, va_list) override { return -6; }

    int32_t add_member(IPmcLogger* logger);
    void remove_member(IPmcLogger* logger);
    void reset();

private:
    // Members are guarded by group_lock_, which is separate from the lock_ of the CPmcLogger part.
    std::vector<IPmcLogger*> members_;
    std::recursive_mutex group_lock_;
};

// Accepts every call and does nothing. Setters return 0, and getters return 0 except for a number
// base of 10. release does nothing, since the manager holds one by value.
class CPmcNullLogger final : public IPmcLogger {
public:
    int32_t query_facet(const char* id, void** out) override;
    int32_t query_facet2(const char* id, void** out) override { return query_facet(id, out); }
    int32_t unsupported2(void*, void*) override { return -5; }
    void release() override {}
    const char* name() override { return "null_session"; }
    int32_t add_output(IPmcLogOutput*) override { return 0; }
    int32_t set_level_mask(uint32_t) override { return 0; }
    uint32_t get_level_mask() override { return 0; }
    int32_t set_indent(uint32_t) override { return 0; }
    uint32_t get_indent() override { return 0; }
    int32_t set_header_flags(uint32_t) override { return 0; }
    uint32_t get_header_flags() override { return 0; }
    int32_t set_number_base(uint32_t) override { return 0; }
    uint32_t get_number_base() override { return 10; }
    int32_t unsupported14(void*, void*) override { return -6; }
    int32_t log(uint32_t, const char*, ...) override { return 0; }
    int32_t log_v(uint32_t, const char*, va_list) override { return 0; }
};

// Appends lines to a file with a size limit and one ".bak" generation.
class CPmcLogFileOutput final : public IPmcLogOutput {
public:
    explicit CPmcLogFileOutput(const char* output_name);
    ~CPmcLogFileOutput();
    int32_t query_facet(const char* id, void** out) override;
    void release() override { delete this; }
    const char* kind() override { return "file"; }
    const char* name() override { return name_.c_str(); }
    int32_t write(const char* line) override;

    // set_size_limit reports success as a bool, while the other setters return an int32_t code.
    bool set_size_limit(uint32_t bytes);
    int32_t set_path(const char* path);
    int32_t set_name(const char* name);
    uint32_t current_size();

private:
    CPmcString name_;
    CPmcString path_;
    FILE* file_ = nullptr;
    // 4194304 bytes is 4 × 1024 × 1024, that is 4 MiB.
    uint32_t size_limit_ = 4194304;
    uint32_t current_size_ = 0;
    // A plain mutex, so a thread holding it must not lock it again.
    std::mutex lock_;
};

class CPmcLogStdoutOutput final : public IPmcLogOutput {
public:
    explicit CPmcLogStdoutOutput(const char* output_name) : name_(output_name) {}
    virtual ~CPmcLogStdoutOutput() = default;
    int32_t query_facet(const char* id, void** out) override;
    void release() override { delete this; }
    const char* kind() override { return "stdout"; }
    const char* name() override { return name_.c_str(); }
    int32_t write(const char* line) override;

private:
    CPmcString name_;
};

class CPmcLogNullOutput final : public IPmcLogOutput {
public:
    // Keeps only the pointer, so the text must outlive the object. The same text serves as kind
    // and name, write discards every line, and release does nothing.
    explicit CPmcLogNullOutput(const char* kind_and_name) : text_(kind_and_name) {}
    int32_t query_facet(const char* id, void** out) override;
    void release() override {}
    const char* kind() override { return text_; }
    const char* name() override { return text_; }
    int32_t write(const char*) override { return 0; }
    static CPmcLogNullOutput* null_file();
    static CPmcLogNullOutput* null_standard();

private:
    const char* text_;
};

class IPmcLogManager {
public:
    // Slots 0 to 7 as numbered; CPmcLogManager's find_logger2 forwards to find_logger.
    virtual IPmcLogger* get_logger_with_output(const char* name, IPmcLogOutput* output, int32_t* err) = 0;  // 0
    virtual IPmcLogger* find_logger(const char* name, int32_t* err) = 0;                                   // 1
    virtual IPmcLogger* get_logger(const char* name, int32_t* err) = 0;                                    // 2
    virtual IPmcLogger* find_logger2(const char* name, int32_t* err) = 0;                                  // 3
    virtual IPmcLogOutput* get_output(const char* kind, const char* output_name) = 0;                      // 4
    virtual IPmcLogOutput* find_output(const char* output_name, int32_t* err) = 0;                         // 5
    virtual int32_t add_factory(IPmcLogOutputFactory* factory) = 0;                                        // 6
    virtual void reset() = 0;                                                                              // 7

protected:
    ~IPmcLogManager() = default;
};

class CPmcLogManager final : public IPmcLogManager {
public:
    CPmcLogManager();
    ~CPmcLogManager();
    IPmcLogger* get_logger_with_output(const char* name, IPmcLogOutput* output, int32_t* err) override;
    IPmcLogger* find_logger(const char* name, int32_t* err) override;
    IPmcLogger* get_logger(const char* name, int32_t* err) override;
    IPmcLogger* find_logger2(const char* name, int32_t* err) override { return find_logger(name, err); }
    IPmcLogOutput* get_output(const char* kind, const char* output_name) override;
    IPmcLogOutput* find_output(const char* output_name, int32_t* err) override;
    int32_t add_factory(IPmcLogOutputFactory* factory) override;
    void reset() override;

    // Creates the output with the factory of its kind, passing the properties along.
    IPmcLogOutput* create_output(const char* kind, const char* output_name, IPmcPropertySet* properties);
    // Both return members held by value, valid as long as the manager lives, which is why their
    // release does nothing.
    CPmcLoggerGroup* root_group() { return &root_; }
    IPmcLogger* null_logger() { return &null_logger_; }

private:
    IPmcLogger* make_logger(const char* name, IPmcLogOutput* output, int32_t* err);
    IPmcLogOutputFactory* factory_of(const char* kind);
    void release_all();

    // Recursive, so a locked method may call another locked one.
    std::recursive_mutex lock_;
    std::vector<IPmcLogger*> loggers_;
    std::vector<IPmcLogOutput*> outputs_;
    std::vector<IPmcLogOutputFactory*> factories_;
    // The root group and the null logger live inside the manager, not in loggers_.
    CPmcLoggerGroup root_;
    CPmcNullLogger null_logger_;
};

CPmcLogManager* get_log_manager();

// A static handle per logger name, resolved on first use.
class CPmcLoggerHandle {
public:
    // name_ is kept for the lookup made on first use; until then logger_ is null.
    explicit CPmcLoggerHandle(const char* name) : name_(name) {}
    IPmcLogger* logger();
    // Same attribute numbering as CPmcLogger::log: this is argument 1 and the format is 3.
    int32_t log(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    // Atomic, so a pointer stored by one thread is read by others without a data race; lock_ is a
    // separate plain mutex.
    std::atomic<IPmcLogger*> logger_{nullptr};
    CPmcString name_;
    std::mutex lock_;
};

// The library's two handles.
CPmcLoggerHandle& pmc_snmp_log();
CPmcLoggerHandle& pmc_socket_log();
