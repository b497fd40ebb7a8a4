// Loggers, the root group "All", outputs and the process-wide log manager.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "pmc_log.h"

namespace {

// Upper bound on characters in one formatted line; any buffer that holds a line needs one more
// byte for the terminator.
constexpr size_t kLineChars = 1024;

// A null id never matches, so callers can pass an unchecked facet id.
bool facet_is(const char* id, const char* facet) { return id && std::strcmp(id, facet) == 0; }

// Each word has the same width and ends in ", ", which keeps the header columns aligned; any value
// other than these exact levels gets an empty word.
const char* level_word(uint32_t level) {
    switch (level) {
        case PMC_LOG_ERROR: return "Error, ";
        case PMC_LOG_WARN: return "Warn , ";
        case PMC_LOG_INFO: return "Info , ";
        case PMC_LOG_DEBUG: return "Debug, ";
        case PMC_LOG_TRACE: return "Trace, ";
        case PMC_LOG_ALL: return "All  , ";
        default: return "";
    }
}

// Copies text onto line at len, stops at kLineChars characters and always terminates; line must
// hold kLineChars + 1 bytes, because len can reach kLineChars before the terminator is written.
// len is advanced, so a later append continues where this one stopped.
void append_cut(char* line, size_t& len, const char* text) {
    while (*text && len < kLineChars) line[len++] = *text++;
    line[len] = 0;
}

}  // namespace

// ---- CPmcLogger

CPmcLogger::CPmcLogger(const char* name) : name_(name) {}

// Only the logger facet is offered: unknown ids return -4 with *out cleared, and null arguments
// return -2 without touching *out.
int32_t CPmcLogger::query_facet(const char* id, void** out) {
    if (!id || !out) return -2;
    if (facet_is(id, PMC_FACET_LOGGER)) {
        *out = static_cast<IPmcLogger*>(this);
        return 0;
    }
    *out = nullptr;
    return -4;
}

// Outputs are matched by name, not by pointer, so a second output whose name is already attached
// is ignored and reported as success; -3 means the vector could not grow.
int32_t CPmcLogger::add_output(IPmcLogOutput* output) {
    if (!output) return -2;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (IPmcLogOutput* o : outputs_)
        if (std::strcmp(o->name(), output->name()) == 0) return 0;
    try {
        outputs_.push_back(output);
    } catch (...) {
        return -3;
    }
    return 0;
}

// Any mask is stored; log_v writes a message only when its level shares a bit with this mask, so 0
// silences the logger.
int32_t CPmcLogger::set_level_mask(uint32_t mask) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    level_mask_ = mask;
    return 0;
}

uint32_t CPmcLogger::get_level_mask() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return level_mask_;
}

// Rebuilds the prefix as four spaces per level, so a count of 2 gives eight spaces; the loop stops
// once the text reaches kLineChars, while indent_ still reports the requested count.
int32_t CPmcLogger::set_indent(uint32_t count) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    indent_ = count;
    indent_text_.assign("");
    for (uint32_t i = 0; i < count && indent_text_.length() < kLineChars; ++i) indent_text_.append("    ");
    return 0;
}

uint32_t CPmcLogger::get_indent() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return indent_;
}

int32_t CPmcLogger::set_header_flags(uint32_t flags) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    header_flags_ = flags;
    return 0;
}

uint32_t CPmcLogger::get_header_flags() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return header_flags_;
}

// Only decimal and hexadecimal are accepted; any other base returns -2 and leaves the current base
// unchanged.
int32_t CPmcLogger::set_number_base(uint32_t base) {
    if (base != 10 && base != 16) return -2;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    number_base_ = base;
    return 0;
}

uint32_t CPmcLogger::get_number_base() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return number_base_;
}

// Builds the fixed-width prefix "time, pid, tid, name, level" into line; it reads the header
// settings without locking and relies on log_v holding lock_. A field whose flag is off becomes
// spaces of the same width, so columns stay aligned.
void CPmcLogger::format_log_header(char* line, size_t room, uint32_t level) {
    char stamp[64];
    if (header_flags_ & PMC_LOG_HEADER_TIME) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        struct tm t;
        localtime_r(&tv.tv_sec, &t);
        // Gives a 23-character stamp of year, month, day, hours, minutes, seconds and
        // milliseconds, the last taken as tv_usec / 1000.
        std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d:%03d", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    } else {
        // Twenty-three spaces match the width of the time stamp.
        std::snprintf(stamp, sizeof stamp, "%23s", "");
    }
    // Formats one eight-column number: blank when its flag is off, zero-padded upper-case hex of
    // the low 32 bits in base 16, right-aligned decimal otherwise; pid 4660 prints as 00001234 in
    // base 16 and as four spaces then 4660 in base 10.
    auto number = [this](char* out, size_t n, bool on, long value) {
        if (!on)
            std::snprintf(out, n, "%8s", "");
        else if (number_base_ == 16)
            std::snprintf(out, n, "%08lX", static_cast<unsigned long>(value) & 0xFFFFFFFFul);
        else
            std::snprintf(out, n, "%8ld", value);
    };
    char pid[32], tid[32];
    number(pid, sizeof pid, header_flags_ & PMC_LOG_HEADER_PROCESS, static_cast<long>(getpid()));
    // The kernel thread id is read through the raw gettid system call.
    number(tid, sizeof tid, header_flags_ & PMC_LOG_HEADER_THREAD, static_cast<long>(syscall(SYS_gettid)));
    // The name is padded or cut to exactly 16 columns, and snprintf keeps the whole prefix within
    // room.
    std::snprintf(line, room, "%s, %s, %s, %-16.16s, %s", stamp, pid, tid, name_.c_str(), level_word(level));
}

// Variadic front end; log_v does all the work, so both entry points apply the same mask and
// formatting.
int32_t CPmcLogger::log(uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t result = log_v(level, format, args);
    va_end(args);
    return result;
}

int32_t CPmcLogger::log_v(uint32_t level, const char* format, va_list args) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // A message the mask filters out returns success without any formatting.
    if ((level & level_mask_) == 0) return 0;
    char line[kLineChars + 1];
    format_log_header(line, sizeof line, level);
    size_t len = std::strlen(line);
    append_cut(line, len, indent_text_.c_str());
    // If the header and indent already fill the line, the message text is dropped and only the
    // prefix is written.
    if (len < kLineChars) {
        if (format) {
            va_list copy;
            // Formatting from a copy leaves the caller's args unconsumed.
            va_copy(copy, args);
            // vsnprintf cuts the message to the space left, so a line never exceeds kLineChars
            // characters.
            std::vsnprintf(line + len, kLineChars + 1 - len, format, copy);
            va_end(copy);
        } else {
            // A null format still produces a line, with a fixed placeholder after the prefix.
            append_cut(line, len, "(client was about to output null message...)");
        }
    }
    int32_t result = 0;
    // Every output gets the line even if an earlier one fails; the result is the last non-zero
    // code, or 0 when all succeed. Outputs add their own newline.
    for (IPmcLogOutput* o : outputs_) {
        int32_t r = o->write(line);
        if (r != 0) result = r;
    }
    return result;
}

// ---- CPmcLoggerGroup

CPmcLoggerGroup::CPmcLoggerGroup() : CPmcLogger("All") {}

// The group attaches the output to itself first and stops if that fails; after that every member
// gets it, and the last member's failure code is returned while the group keeps the output.
// group_lock_ keeps membership fixed during the walk.
int32_t CPmcLoggerGroup::add_output(IPmcLogOutput* output) {
    std::lock_guard<std::recursive_mutex> lock(group_lock_);
    int32_t r = CPmcLogger::add_output(output);
    if (r != 0) return r;
    int32_t result = 0;
    for (IPmcLogger* m : members_) {
        int32_t mr = m->add_output(output);
        if (mr != 0) result = mr;
    }
    return result;
}

// Each group setter applies the value to the group and then copies it into every current member,
// overwriting any value a member set for itself.
int32_t CPmcLoggerGroup::set_level_mask(uint32_t mask) {
    std::lock_guard<std::recursive_mutex> lock(group_lock_);
    CPmcLogger::set_level_mask(mask);
    for (IPmcLogger* m : members_) m->set_level_mask(mask);
    return 0;
}

int32_t CPmcLoggerGroup::set_indent(uint32_t count) {
    std::lock_guard<std::recursive_mutex> lock(group_lock_);
    CPmcLogger::set_indent(count);
    for (IPmcLogger* m : members_) m->set_indent(count);
    return 0;
}

int32_t CPmcLoggerGroup::set_header_flags(uint32_t flags) {
    std::lock_guard<std::recursive_mutex> lock(group_lock_);
    CPmcLogger::set_header_flags(flags);
    for (IPmcLogger* m : members_) m->set_header_flags(flags);
    return 0;
}

// An invalid base is rejected by the group before any member is touched.
int32_t CPmcLoggerGroup::set_number_base(uint32_t base) {
    std::lock_guard<std::recursive_mutex> lock(group_lock_);
    int32_t r = CPmcLogger::set_number_base(base);
    if (r != 0) return r;
    for (IPmcLogger* m : members_) m->set_number_base(base);
    return 0;
}

// A joining logger first takes the group's mask, header flags, base, indent and outputs, so its
// lines match the others from the start. Adding the same pointer twice returns 0 and changes
// nothing. If attaching an output fails, the logger is not recorded as a member, but the settings
// already applied remain.
int32_t CPmcLoggerGroup::add_member(IPmcLogger* logger) {
    if (!logger) return -2;
    std::lock_guard<std::recursive_mutex> lock(group_lock_);
    if (std::find(members_.begin(), members_.end(), logger) != members_.end()) return 0;
    logger->set_level_mask(get_level_mask());
    logger->set_header_flags(get_header_flags());
    logger->set_number_base(get_number_base());
    logger->set_indent(get_indent());
    for (IPmcLogOutput* o : outputs_) {
        int32_t r = logger->add_output(o);
        if (r != 0) return r;
    }
    try {
        members_.push_back(logger);
    } catch (...) {
        return -3;
    }
    return 0;
}

// Removing a logger that is not a member does nothing, and a removed logger keeps its settings and
// outputs.
void CPmcLoggerGroup::remove_member(IPmcLogger* logger) {
    std::lock_guard<std::recursive_mutex> lock(group_lock_);
    members_.erase(std::remove(members_.begin(), members_.end(), logger), members_.end());
}

// Drops all members and outputs without releasing them and restores the default settings; with
// mask 0 the group stays silent until a mask is set.
void CPmcLoggerGroup::reset() {
    std::lock_guard<std::recursive_mutex> lock(group_lock_);
    members_.clear();
    outputs_.clear();
    level_mask_ = 0;
    indent_ = 0;
    indent_text_.assign("");
    header_flags_ = 7;
    number_base_ = 10;
}

// Same facet rule as CPmcLogger::query_facet.
int32_t CPmcNullLogger::query_facet(const char* id, void** out) {
    if (!id || !out) return -2;
    if (facet_is(id, PMC_FACET_LOGGER)) {
        *out = static_cast<IPmcLogger*>(this);
        return 0;
    }
    *out = nullptr;
    return -4;
}

// ---- outputs

namespace {
// Facet lookup shared by the output classes below: only the output facet is offered, and any other
// id gives -4 with *out cleared.
int32_t output_facet(IPmcLogOutput* self, const char* id, void** out) {
    if (!id || !out) return -2;
    if (facet_is(id, PMC_FACET_LOG_OUTPUT)) {
        *out = self;
        return 0;
    }
    *out = nullptr;
    return -4;
}
}  // namespace

CPmcLogFileOutput::CPmcLogFileOutput(const char* output_name) : name_(output_name) {}

// Closes the file that write opens lazily, if one is open.
CPmcLogFileOutput::~CPmcLogFileOutput() {
    if (file_) std::fclose(file_);
}

int32_t CPmcLogFileOutput::query_facet(const char* id, void** out) { return output_facet(this, id, out); }

// The limit is checked at the next write; setting it does not truncate or rotate the current file.
bool CPmcLogFileOutput::set_size_limit(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(lock_);
    size_limit_ = bytes;
    return true;
}

// A new path takes effect only when the file is next opened, on the first write or after a
// rotation.
int32_t CPmcLogFileOutput::set_path(const char* path) {
    if (!path) return -2;
    std::lock_guard<std::mutex> lock(lock_);
    path_.assign(path);
    return 0;
}

int32_t CPmcLogFileOutput::set_name(const char* name) {
    if (!name) return -2;
    std::lock_guard<std::mutex> lock(lock_);
    name_.assign(name);
    return 0;
}

uint32_t CPmcLogFileOutput::current_size() {
    std::lock_guard<std::mutex> lock(lock_);
    return current_size_;
}

// The file is opened lazily in append mode and the size count starts from the bytes already there,
// so an existing log keeps growing toward the limit; -10 means it could not be opened.
int32_t CPmcLogFileOutput::write(const char* line) {
    if (!line) return -2;
    std::lock_guard<std::mutex> lock(lock_);
    if (!file_) {
        file_ = std::fopen(path_.c_str(), "a");
        if (!file_) return -10;
        std::fseek(file_, 0, SEEK_END);
        long size = std::ftell(file_);
        current_size_ = size > 0 ? static_cast<uint32_t>(size) : 0;
    }
    // The size counts the bytes that reach the file: the line and its newline.
    uint64_t count = static_cast<uint64_t>(std::strlen(line)) + 1;
    // A single line larger than the whole limit can never fit, so it is refused with -7 instead of
    // forcing a rotation.
    if (count > size_limit_) return -7;
    // Rotation moves the file to its path plus ".bak", replacing an older backup, and opens a
    // fresh empty file: with a limit of 100 and a size of 90, a 20-character line (21 bytes with
    // newline) rotates, and the new file ends at 21 bytes.
    if (current_size_ + count > size_limit_) {
        std::fclose(file_);
        file_ = nullptr;
        struct stat st;
        if (::stat(path_.c_str(), &st) == 0) {
            CPmcString backup(path_);
            backup.append(".bak");
            if (::stat(backup.c_str(), &st) == 0) std::remove(backup.c_str());
            std::rename(path_.c_str(), backup.c_str());
        }
        file_ = std::fopen(path_.c_str(), "w");
        if (!file_) return -10;
        current_size_ = 0;
    }
    std::fputs(line, file_);
    std::fputc('\n', file_);
    // Each line is flushed at once, so the file is complete up to the last logged line.
    std::fflush(file_);
    // count is at most size_limit_ here, so it fits in 32 bits.
    current_size_ += static_cast<uint32_t>(count);
    return 0;
}

int32_t CPmcLogStdoutOutput::query_facet(const char* id, void** out) { return output_facet(this, id, out); }

// Each line gets a newline and is flushed at once.
int32_t CPmcLogStdoutOutput::write(const char* line) {
    if (!line) return -2;
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
}

int32_t CPmcLogNullOutput::query_facet(const char* id, void** out) { return output_facet(this, id, out); }

// One shared static null output per built-in kind; the manager recognises both by address and
// never records or releases them.
CPmcLogNullOutput* CPmcLogNullOutput::null_file() {
    static CPmcLogNullOutput output("null_file");
    return &output;
}

CPmcLogNullOutput* CPmcLogNullOutput::null_standard() {
    static CPmcLogNullOutput output("null_standard");
    return &output;
}

// ---- factories

namespace {

class StdoutFactory final : public IPmcLogOutputFactory {
public:
    // Without a name, or when allocation fails, the caller gets the shared null standard output
    // instead of null.
    IPmcLogOutput* create_output(const char* output_name, IPmcPropertySet*) override {
        if (!output_name) return CPmcLogNullOutput::null_standard();
        IPmcLogOutput* o = new (std::nothrow) CPmcLogStdoutOutput(output_name);
        return o ? o : CPmcLogNullOutput::null_standard();
    }
    const char* kind() override { return "stdout"; }
};

class FileFactory final : public IPmcLogOutputFactory {
public:
    // When a property set is given, its "ExtentionName" value becomes the file path; a missing
    // value or a rejected path releases the new object and returns the null file output.
    IPmcLogOutput* create_output(const char* output_name, IPmcPropertySet* properties) override {
        if (!output_name) return CPmcLogNullOutput::null_file();
        auto* o = new (std::nothrow) CPmcLogFileOutput(output_name);
        if (!o) return CPmcLogNullOutput::null_file();
        if (properties) {
            const char* path = properties->first_value("ExtentionName");
            if (!path || o->set_path(path) != 0) {
                o->release();
                return CPmcLogNullOutput::null_file();
            }
        }
        return o;
    }
    const char* kind() override { return "file"; }
};

StdoutFactory g_stdout_factory;
FileFactory g_file_factory;

// Null outputs are identified by address, which lets the manager skip the shared statics when
// recording or releasing.
bool is_null_output(IPmcLogOutput* o) { return o == CPmcLogNullOutput::null_file() || o == CPmcLogNullOutput::null_standard(); }

}  // namespace

// ---- CPmcLogManager

CPmcLogManager::CPmcLogManager() {
    // The root group is always the first registered logger, and the two built-in factories are
    // searched before any added through add_factory.
    loggers_.push_back(&root_);
    factories_.push_back(&g_stdout_factory);
    factories_.push_back(&g_file_factory);
}

CPmcLogManager::~CPmcLogManager() { release_all(); }

// Releases every recorded output and logger except the shared null outputs and the root group,
// which is a member object, then resets the root.
void CPmcLogManager::release_all() {
    for (IPmcLogOutput* o : outputs_)
        if (!is_null_output(o)) o->release();
    outputs_.clear();
    for (IPmcLogger* l : loggers_)
        if (l != &root_) l->release();
    loggers_.clear();
    root_.reset();
}

void CPmcLogManager::reset() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    release_all();
    // release_all empties the list, so the root is registered again for make_logger and
    // find_logger to find by name.
    loggers_.push_back(&root_);
}

// Shared by get_logger and get_logger_with_output. A logger with the same name, including the root
// "All", is returned as it is, and output is not attached to it. Every failure returns the member
// null logger rather than null, with the code in *err when err is given.
IPmcLogger* CPmcLogManager::make_logger(const char* name, IPmcLogOutput* output, int32_t* err) {
    auto set = [err](int32_t v) {
        if (err) *err = v;
    };
    if (!name) {
        set(-2);
        return &null_logger_;
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (IPmcLogger* l : loggers_)
        if (std::strcmp(l->name(), name) == 0) {
            set(0);
            return l;
        }
    auto* logger = new (std::nothrow) CPmcLogger(name);
    if (!logger) {
        set(-3);
        return &null_logger_;
    }
    // Joining the root group gives the new logger the group's current settings and outputs before
    // its own output is added.
    int32_t r = root_.add_member(logger);
    if (r == 0 && output) r = logger->add_output(output);
    if (r == 0) {
        try {
            loggers_.push_back(logger);
        } catch (...) {
            r = -3;
        }
    }
    // Any failure undoes the membership and releases the logger, so no half-registered logger
    // remains.
    if (r != 0) {
        root_.remove_member(logger);
        logger->release();
        set(r);
        return &null_logger_;
    }
    set(0);
    return logger;
}

IPmcLogger* CPmcLogManager::get_logger_with_output(const char* name, IPmcLogOutput* output, int32_t* err) {
    return make_logger(name, output, err);
}

IPmcLogger* CPmcLogManager::get_logger(const char* name, int32_t* err) { return make_logger(name, nullptr, err); }

// Never creates a logger; an unknown name returns nullptr with -6, not the null logger.
IPmcLogger* CPmcLogManager::find_logger(const char* name, int32_t* err) {
    if (!name) {
        if (err) *err = -2;
        return &null_logger_;
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (IPmcLogger* l : loggers_)
        if (std::strcmp(l->name(), name) == 0) {
            if (err) *err = 0;
            return l;
        }
    if (err) *err = -6;
    return nullptr;
}

// Linear search in which the first factory with a matching kind wins; kind must not be null.
IPmcLogOutputFactory* CPmcLogManager::factory_of(const char* kind) {
    for (IPmcLogOutputFactory* f : factories_)
        if (std::strcmp(f->kind(), kind) == 0) return f;
    return nullptr;
}

// A null kind means "stdout", and an unknown kind returns nullptr.
IPmcLogOutput* CPmcLogManager::create_output(const char* kind, const char* output_name, IPmcPropertySet* properties) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!kind) kind = "stdout";
    IPmcLogOutputFactory* f = factory_of(kind);
    if (!f) return nullptr;
    if (output_name) {
        // An existing name is returned when its kind matches; under another kind the caller gets
        // that factory's null output, so one name never maps to two outputs.
        for (IPmcLogOutput* o : outputs_)
            if (std::strcmp(o->name(), output_name) == 0)
                return std::strcmp(o->kind(), kind) == 0 ? o : f->create_output(nullptr, nullptr);
    }
    IPmcLogOutput* o = f->create_output(output_name, properties);
    // Only named real outputs are recorded, which makes them visible to find_output and released
    // by release_all; an unnamed output is neither.
    if (o && output_name && !is_null_output(o)) {
        try {
            outputs_.push_back(o);
        } catch (...) {
            o->release();
            // When recording fails, the new output is released and the kind's null output is
            // returned.
            return f->create_output(nullptr, nullptr);
        }
    }
    return o;
}

IPmcLogOutput* CPmcLogManager::get_output(const char* kind, const char* output_name) {
    return create_output(kind, output_name, nullptr);
}

// An unknown name still sets *err to 0 and returns the null standard output, so a miss shows only
// in the returned pointer.
IPmcLogOutput* CPmcLogManager::find_output(const char* output_name, int32_t* err) {
    if (!output_name) {
        if (err) *err = -2;
        return CPmcLogNullOutput::null_standard();
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (err) *err = 0;
    for (IPmcLogOutput* o : outputs_)
        if (std::strcmp(o->name(), output_name) == 0) return o;
    return CPmcLogNullOutput::null_standard();
}

// Duplicates are not checked; added factories come after the built-ins in factory_of's search.
int32_t CPmcLogManager::add_factory(IPmcLogOutputFactory* factory) {
    if (!factory) return -2;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    try {
        factories_.push_back(factory);
    } catch (...) {
        return -3;
    }
    return 0;
}

// A function-local static, created on the first call and shared by the whole process.
CPmcLogManager* get_log_manager() {
    static CPmcLogManager manager;
    return &manager;
}

// ---- handles

IPmcLogger* CPmcLoggerHandle::logger() {
    // Double-checked lookup: the acquire load returns the cached logger without locking, only
    // early callers take lock_ and ask the manager, and the release store publishes the pointer to
    // later loads.
    IPmcLogger* l = logger_.load(std::memory_order_acquire);
    if (l) return l;
    std::lock_guard<std::mutex> lock(lock_);
    l = logger_.load(std::memory_order_relaxed);
    if (!l) {
        // get_logger returns the null logger on failure, so the cached pointer is never null, and
        // a null logger stays cached.
        l = get_log_manager()->get_logger(name_.c_str(), nullptr);
        logger_.store(l, std::memory_order_release);
    }
    return l;
}

int32_t CPmcLoggerHandle::log(uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t r = logger()->log_v(level, format, args);
    va_end(args);
    return r;
}

namespace {
// Handles at namespace scope; each resolves its logger on first use, not during static
// initialisation.
CPmcLoggerHandle g_snmp_log("snmp");
CPmcLoggerHandle g_socket_log("socket");
}  // namespace

CPmcLoggerHandle& pmc_snmp_log() { return g_snmp_log; }
CPmcLoggerHandle& pmc_socket_log() { return g_socket_log; }
