// Device information sets: devices, their selected driver and install parameters.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/handles.h"
#include "common/internal.h"
#include "common/paths.h"
#include "win/setupapi.h"

namespace prt::setupapi {
namespace {

// A driver choice attached either to one device element or to the whole set. selected stays false
// until select_driver stores a choice, and every read path reports ERROR_NO_DRIVER_SELECTED before
// that.
struct Driver {
    bool selected = false;
    ULONG_PTR id = 0;  // handed out in SP_DRVINFO_DATA_W::Reserved
    DriverChoice choice;
};

// One device made by SetupDiCreateDeviceInfoW. An SP_DEVINFO_DATA names it by its 1-based position
// in DevInfoSet::elements together with its devinst.
struct Element {
    std::u16string name;
    std::u16string description;
    GUID class_guid{};
    DWORD devinst = 0;
    SP_DEVINSTALL_PARAMS_W params{};
    Driver driver;
};

// The object behind an HDEVINFO. Elements are only ever appended, so a Reserved index once handed
// out keeps pointing at the same element. lock guards elements, driver and params across
// concurrent calls. The set-level driver and params serve calls that pass no device.
struct DevInfoSet : HandleObject {
    std::mutex lock;
    GUID class_guid{};
    bool has_class = false;
    SP_DEVINSTALL_PARAMS_W params{};
    Driver driver;
    std::vector<Element> elements;
};

// Both counters are process-wide and start at 1. Ids therefore differ between sets, a selected
// driver's id is never 0, and every devinst is unique.
std::atomic<ULONG_PTR> g_next_driver{1};
std::atomic<DWORD> g_next_devinst{1};

// Zeroed parameters with cbSize filled in. A later SetupDiGetDeviceInstallParamsW on a new set or
// element returns a structure whose size field is already right.
SP_DEVINSTALL_PARAMS_W fresh_params() {
    SP_DEVINSTALL_PARAMS_W p{};
    p.cbSize = sizeof(p);
    return p;
}

// The handle is looked up under kOther and narrowed to a set. INF handles are also stored as
// kOther, so passing one here fails the cast and gives ERROR_INVALID_HANDLE.
std::shared_ptr<DevInfoSet> get_set(HDEVINFO h) {
    auto obj = std::dynamic_pointer_cast<DevInfoSet>(handle_get(h, kOther));
    if (!obj) SetLastError(ERROR_INVALID_HANDLE);
    return obj;
}

// The element a SP_DEVINFO_DATA names (set->lock held); null with the last error set.
Element* element_of(DevInfoSet& set, PSP_DEVINFO_DATA data) {
    if (data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    // Reserved is the 1-based index that SetupDiCreateDeviceInfoW wrote, so Reserved 3 means
    // elements[2]. DevInst must match that element too, and since devinsts are unique per process,
    // data taken from another set is rejected.
    if (data->Reserved == 0 || data->Reserved > set.elements.size() ||
        set.elements[data->Reserved - 1].devinst != data->DevInst) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &set.elements[data->Reserved - 1];
}

// The driver and params slots of the element, or of the set when data is NULL.
bool slots(DevInfoSet& set, PSP_DEVINFO_DATA data, Driver*& driver, SP_DEVINSTALL_PARAMS_W*& params) {
    // A NULL device selects the set's own slots. Set-level and per-device drivers and params are
    // therefore stored and read separately.
    if (!data) {
        driver = &set.driver;
        params = &set.params;
        return true;
    }
    Element* e = element_of(set, data);
    if (!e) return false;
    driver = &e->driver;
    params = &e->params;
    return true;
}

// At most capacity-1 characters are copied and a terminator is always written. With capacity
// LINE_LEN, a longer string keeps only its first LINE_LEN-1 characters.
void copy_text(WCHAR* dst, size_t capacity, const std::u16string& s) {
    size_t n = s.size() < capacity - 1 ? s.size() : capacity - 1;
    std::memcpy(dst, s.data(), n * sizeof(WCHAR));
    dst[n] = 0;
}

// Gives a zero FILETIME when the path maps to nothing or stat fails. Callers then report an empty
// date instead of failing.
FILETIME file_time_of(const std::u16string& windows_path) {
    FILETIME ft{};
    struct stat st {};
    std::string native = map_path(windows_path);
    if (native.empty() || stat(native.c_str(), &st) != 0) return ft;
    // 100-nanosecond units since 1601-01-01.
    uint64_t t = (static_cast<uint64_t>(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull +
                 static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
    // The 64-bit tick count is split into the low and high 32-bit halves that FILETIME stores;
    // tv_nsec / 100 above turns nanoseconds into 100-nanosecond ticks.
    ft.dwLowDateTime = static_cast<DWORD>(t);
    ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return ft;
}

}  // namespace
}  // namespace prt::setupapi

using namespace prt::setupapi;

namespace prt {

// Lengths are checked first so that copy_text never has to cut a string: inf_path must be
// non-empty and shorter than MAX_PATH, and the other texts shorter than LINE_LEN. hardware_id has
// no limit because it goes into the variable tail of the detail structure. Selecting again
// replaces the choice and takes a new id. An SP_DRVINFO_DATA_W obtained earlier then fails the
// Reserved check in SetupDiGetDriverInfoDetailW.
bool select_driver(HDEVINFO set, PSP_DEVINFO_DATA device, const DriverChoice& choice) {
    auto s = get_set(set);
    if (!s) return false;
    if (choice.inf_path.empty() || choice.inf_path.size() >= MAX_PATH || choice.section.size() >= LINE_LEN ||
        choice.description.size() >= LINE_LEN || choice.manufacturer.size() >= LINE_LEN ||
        choice.provider.size() >= LINE_LEN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Validation that touches no set state happens before the lock. Only the slot lookup and the
    // store run under it.
    std::lock_guard<std::mutex> g(s->lock);
    Driver* d = nullptr;
    SP_DEVINSTALL_PARAMS_W* p = nullptr;
    if (!slots(*s, device, d, p)) return false;
    d->selected = true;
    d->id = g_next_driver++;
    d->choice = choice;
    SetLastError(ERROR_SUCCESS);
    return true;
}

}  // namespace prt

// The HWND is ignored. Without a class GUID the set accepts devices of any class, and with one
// only devices of that class.
PRT_EXTERN_C HDEVINFO SetupDiCreateDeviceInfoList(const GUID* class_guid, HWND) {
    auto set = std::make_shared<DevInfoSet>();
    if (class_guid) {
        set->class_guid = *class_guid;
        set->has_class = true;
    }
    set->params = fresh_params();
    HANDLE h = prt::handle_new(prt::kOther, set);
    if (!h) return INVALID_HANDLE_VALUE;
    SetLastError(ERROR_SUCCESS);
    return h;
}

PRT_EXTERN_C BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    // Checking that the handle really is a set first means a handle of another kind is never
    // closed here. A call already holding a shared_ptr from get_set keeps the set object until it
    // returns.
    if (!get_set(set)) return FALSE;
    prt::handle_close(set);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

PRT_EXTERN_C BOOL SetupDiCreateDeviceInfoW(HDEVINFO set, PCWSTR device_name, const GUID* class_guid,
                                           PCWSTR device_description, HWND, DWORD,
                                           PSP_DEVINFO_DATA device_info_data) {
    auto s = get_set(set);
    if (!s) return FALSE;
    // The name must be non-empty and the class GUID present. The description may be NULL, in which
    // case it stays empty.
    if (!device_name || !*device_name || !class_guid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (device_info_data && device_info_data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(s->lock);
    // The class GUIDs are compared byte by byte.
    if (s->has_class && std::memcmp(&s->class_guid, class_guid, sizeof(GUID)) != 0) {
        SetLastError(ERROR_CLASS_MISMATCH);
        return FALSE;
    }
    Element e;
    e.name = device_name;
    if (device_description) e.description = device_description;
    e.class_guid = *class_guid;
    e.devinst = g_next_devinst++;
    e.params = fresh_params();
    s->elements.push_back(std::move(e));
    if (device_info_data) {
        device_info_data->ClassGuid = *class_guid;
        device_info_data->DevInst = s->elements.back().devinst;
        // Reserved receives the new 1-based position. The third element created gets Reserved 3,
        // which element_of maps back to elements[2].
        device_info_data->Reserved = s->elements.size();
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

PRT_EXTERN_C BOOL SetupDiGetSelectedDriverW(HDEVINFO set, PSP_DEVINFO_DATA device, PSP_DRVINFO_DATA_W driver) {
    auto s = get_set(set);
    if (!s) return FALSE;
    if (!driver) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Both the current size and the V1 size are accepted. V1 has no DriverDate, which is why that
    // field is written only for the full size further down.
    if (driver->cbSize != sizeof(SP_DRVINFO_DATA_W) && driver->cbSize != SP_DRVINFO_DATA_V1_W_SIZE) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(s->lock);
    Driver* d = nullptr;
    SP_DEVINSTALL_PARAMS_W* p = nullptr;
    if (!slots(*s, device, d, p)) return FALSE;
    if (!d->selected) {
        SetLastError(ERROR_NO_DRIVER_SELECTED);
        return FALSE;
    }
    // Only cbSize bytes are cleared, so a V1-sized buffer is never written past its end. The size
    // is saved first because memset wipes it.
    DWORD size = driver->cbSize;
    std::memset(driver, 0, size);
    driver->cbSize = size;
    driver->DriverType = d->choice.driver_type;
    // Reserved carries the selection id. SetupDiGetDriverInfoDetailW uses it to tell whether this
    // data still matches the current selection.
    driver->Reserved = d->id;
    copy_text(driver->Description, LINE_LEN, d->choice.description);
    copy_text(driver->MfgName, LINE_LEN, d->choice.manufacturer);
    copy_text(driver->ProviderName, LINE_LEN, d->choice.provider);
    // DriverDate is the modification time of the INF file that the choice names.
    if (size == sizeof(SP_DRVINFO_DATA_W)) driver->DriverDate = file_time_of(d->choice.inf_path);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// This is a two-call pattern. A NULL detail with size 0 reports the required size and fails with
// ERROR_INSUFFICIENT_BUFFER; a NULL detail with a nonzero size is an invalid parameter.
PRT_EXTERN_C BOOL SetupDiGetDriverInfoDetailW(HDEVINFO set, PSP_DEVINFO_DATA device, PSP_DRVINFO_DATA_W driver,
                                              PSP_DRVINFO_DETAIL_DATA_W detail, DWORD detail_size,
                                              PDWORD required_size) {
    auto s = get_set(set);
    if (!s) return FALSE;
    if (driver && driver->cbSize != sizeof(SP_DRVINFO_DATA_W) && driver->cbSize != SP_DRVINFO_DATA_V1_W_SIZE) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (detail) {
        // The caller's cbSize must be exactly the fixed structure size, and detail_size must cover
        // at least that much.
        if (detail->cbSize != sizeof(SP_DRVINFO_DETAIL_DATA_W) || detail_size < sizeof(SP_DRVINFO_DETAIL_DATA_W)) {
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
    } else if (detail_size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(s->lock);
    Driver* d = nullptr;
    SP_DEVINSTALL_PARAMS_W* p = nullptr;
    if (!slots(*s, device, d, p)) return FALSE;
    if (!d->selected) {
        SetLastError(ERROR_NO_DRIVER_SELECTED);
        return FALSE;
    }
    // A driver structure from an earlier selection no longer matches the current id and is
    // rejected.
    if (driver && driver->Reserved != d->id) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The hardware ids: the hardware id and an empty list of compatible ids.
    const std::u16string& hwid = d->choice.hardware_id;
    // The count covers the id, its terminator and the terminator of the empty compatible list. A
    // 10-character id needs 12 WCHARs.
    size_t ids_chars = hwid.size() + 2;
    // Continuing that example, need is the offset of HardwareID plus 24 bytes. It is raised to the
    // fixed size whenever that is larger, so the reported size is never below the structure the
    // caller must pass anyway.
    size_t need = offsetof(SP_DRVINFO_DETAIL_DATA_W, HardwareID) + ids_chars * sizeof(WCHAR);
    if (need < sizeof(SP_DRVINFO_DETAIL_DATA_W)) need = sizeof(SP_DRVINFO_DETAIL_DATA_W);
    // The required size is written before any failure, so a caller can size its buffer from the
    // first call.
    if (required_size) *required_size = static_cast<DWORD>(need);
    if (!detail) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Only the fixed part is cleared. The bytes past it are written only when the ids fit.
    std::memset(detail, 0, sizeof(SP_DRVINFO_DETAIL_DATA_W));
    detail->cbSize = sizeof(SP_DRVINFO_DETAIL_DATA_W);
    detail->InfDate = file_time_of(d->choice.inf_path);
    // The offset counts WCHARs from the start of HardwareID and points at the second terminator. A
    // length of 0 marks the compatible list as empty.
    detail->CompatIDsOffset = static_cast<DWORD>(hwid.size() + 1);
    detail->CompatIDsLength = 0;
    copy_text(detail->SectionName, LINE_LEN, d->choice.section);
    copy_text(detail->InfFileName, MAX_PATH, d->choice.inf_path);
    copy_text(detail->DrvDescription, LINE_LEN, d->choice.description);
    if (detail_size < need) {
        // The fixed part is filled; the ids do not fit.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The id is followed by two zeros, which makes a double-null-terminated list with a single
    // entry.
    std::memcpy(detail->HardwareID, hwid.data(), hwid.size() * sizeof(WCHAR));
    detail->HardwareID[hwid.size()] = 0;
    detail->HardwareID[hwid.size() + 1] = 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

PRT_EXTERN_C BOOL SetupDiGetDeviceInstallParamsW(HDEVINFO set, PSP_DEVINFO_DATA device,
                                                 PSP_DEVINSTALL_PARAMS_W params) {
    auto s = get_set(set);
    if (!s) return FALSE;
    if (!params) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(s->lock);
    Driver* d = nullptr;
    SP_DEVINSTALL_PARAMS_W* p = nullptr;
    if (!slots(*s, device, d, p)) return FALSE;
    *params = *p;
    params->cbSize = sizeof(SP_DEVINSTALL_PARAMS_W);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

PRT_EXTERN_C BOOL SetupDiSetDeviceInstallParamsW(HDEVINFO set, PSP_DEVINFO_DATA device,
                                                 PSP_DEVINSTALL_PARAMS_W params) {
    auto s = get_set(set);
    if (!s) return FALSE;
    if (!params) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    bool terminated = false;
    // DriverPath must contain a NUL somewhere in its fixed array, so a stored path always reads
    // back as a terminated string.
    for (WCHAR c : params->DriverPath)
        if (c == 0) terminated = true;
    if (!terminated) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(s->lock);
    Driver* d = nullptr;
    SP_DEVINSTALL_PARAMS_W* p = nullptr;
    if (!slots(*s, device, d, p)) return FALSE;
    *p = *params;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
