#include "fileid/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "fileid/fault_guard.h"
#include "fileid/fault_injection.h"
#include "fileid/lock.h"
#include "files/file_layer.h"

namespace mirovane::fileid::mapped_file {

namespace {

using files::closeFile;
using files::OpenedFile;
using files::openFile;

constexpr std::uint32_t kTouchStride = 4096;
constexpr std::size_t kRegistryGrowth = 1000;

std::atomic<int> g_liveViews{0};

// One open object. Only touched under its handle table slot's lock.
struct ObjectState {
  OpenedFile file;
  int protection = PROT_READ;
  bool sequential = true;
  std::int64_t size = 0;      // as last seen by refresh
  std::int64_t position = 0;  // always within 0..size
  // The read view: usable bytes [viewOffset, viewOffset + viewLength) of the file start at
  // viewAddress; viewDelta bytes of alignment slack lie before it. viewAddress null: no view.
  std::int64_t viewOffset = 0;
  unsigned char* viewAddress = nullptr;
  std::uint32_t viewLength = 0;
  std::uint32_t viewDelta = 0;
  std::int32_t windowSize = kReadWindowSize;
};

unsigned char* mapView(const ObjectState& state, std::int64_t start, std::size_t length,
                       bool adviseSequential) {
  void* base = ::mmap(nullptr, length, state.protection, MAP_SHARED, state.file.fd,
                      static_cast<off_t>(start));
  if (base == MAP_FAILED) {
    return nullptr;
  }
  if (adviseSequential) {
    ::madvise(base, length, MADV_SEQUENTIAL);
  }
  g_liveViews.fetch_add(1, std::memory_order_relaxed);
  return static_cast<unsigned char*>(base);
}

bool unmapView(void* base, std::size_t length) {
  if (::munmap(base, length) != 0) {
    return false;
  }
  g_liveViews.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

// Windows handed out by mapWindow, so that any thread can release one by its address alone.
// Its lock is always taken after an object's lock, never before one.
class WindowRegistry {
 public:
  WindowRegistry() : m_entries(kRegistryGrowth) {}

  bool add(ObjectHandle owner, unsigned char* address, std::uint32_t delta, std::size_t mapped) {
    std::lock_guard guard(m_lock);
    auto free = std::find_if(m_entries.begin(), m_entries.end(),
                             [](const Entry& e) { return e.owner == 0; });
    if (free == m_entries.end()) {
      try {
        m_entries.resize(m_entries.size() + kRegistryGrowth);
      } catch (const std::bad_alloc&) {
        return false;
      }
      free = m_entries.end() - kRegistryGrowth;
    }
    *free = Entry{owner, address, delta, mapped};
    ++m_live;
    return true;
  }

  // The unmapping happens after the lock is left: munmap waits for the address space lock and
  // for TLB shootdowns, and other threads' windows need not wait for that.
  bool release(const void* address) {
    if (address == nullptr) {
      return false;
    }
    Entry taken;
    {
      std::lock_guard guard(m_lock);
      Entry* entry = find([&](const Entry& e) { return e.address == address; });
      if (entry == nullptr) {
        return false;
      }
      taken = take(*entry);
    }
    if (!unmapView(taken.address - taken.delta, taken.mappedLength)) {
      putBack(taken);  // stays registered, as one that was never unmapped
      return false;
    }
    return true;
  }

  void releaseAll(ObjectHandle owner) {
    for (;;) {
      Entry taken;
      {
        std::lock_guard guard(m_lock);
        Entry* entry = find([&](const Entry& e) { return e.owner == owner; });
        if (entry == nullptr) {
          return;
        }
        taken = take(*entry);
      }
      if (!unmapView(taken.address - taken.delta, taken.mappedLength)) {
        putBack(taken);  // one whose unmap fails stays registered
        return;
      }
    }
  }

 private:
  struct Entry {
    ObjectHandle owner = 0;  // 0: free
    unsigned char* address = nullptr;
    std::uint32_t delta = 0;
    std::size_t mappedLength = 0;  // munmap needs the length of the whole mapping
  };

  // The live entry that matches, or null. REQUIRES: m_lock held.
  template <typename Match>
  Entry* find(Match match) {
    std::size_t seen = 0;
    for (Entry& entry : m_entries) {
      if (seen == m_live) {
        break;
      }
      if (entry.owner == 0) {
        continue;
      }
      ++seen;
      if (match(entry)) {
        return &entry;
      }
    }
    return nullptr;
  }

  // Unregisters the entry and returns what it held. REQUIRES: m_lock held.
  Entry take(Entry& entry) {
    const Entry taken = entry;
    entry = Entry{};
    --m_live;
    return taken;
  }

  void putBack(const Entry& entry) {
    add(entry.owner, entry.address, entry.delta, entry.mappedLength);
  }

  Lock m_lock;
  std::vector<Entry> m_entries;  // guarded by m_lock
  std::size_t m_live = 0;        // entries with an owner; guarded by m_lock
};

WindowRegistry& windowRegistry() {
  static WindowRegistry registry;
  return registry;
}

// Looks the handle up and holds the object's lock for the lifetime of this guard.
class LockedObject {
 public:
  explicit LockedObject(ObjectHandle handle) : m_handle(handle) {
    void* first = nullptr;
    if (objectHandleTable().lookupAndLock(handle, &first)) {
      m_state = static_cast<ObjectState*>(first);
    }
  }
  ~LockedObject() {
    if (m_state != nullptr) {
      objectHandleTable().unlock(m_handle);
    }
  }
  LockedObject(const LockedObject&) = delete;
  LockedObject& operator=(const LockedObject&) = delete;

  ObjectState* state() const { return m_state; }

 private:
  ObjectHandle m_handle;
  ObjectState* m_state = nullptr;
};

void dropReadView(ObjectState& s) {
  if (s.viewAddress != nullptr) {
    unmapView(s.viewAddress - s.viewDelta, s.viewLength + s.viewDelta);
  }
  s.viewOffset = 0;
  s.viewAddress = nullptr;
  s.viewLength = 0;
  s.viewDelta = 0;
}

// Takes in the file's current size. A descriptor maps directly, so there is no separate
// mapping object to create; views made for another size are dropped.
void refresh(ObjectState& s) {
  struct stat st {};
  const std::int64_t current = ::fstat(s.file.fd, &st) == 0 ? st.st_size : 0;
  if (s.position > current) {
    s.position = current;
  }
  if (s.size != current) {
    s.size = current;
    dropReadView(s);
  }
}

std::int64_t alignmentDelta(std::int64_t offset) {
  return offset % static_cast<std::int64_t>(allocationGranularity());
}

// Address of the file's bytes [offset, offset + count) in the read view, remapped around them
// when they lie outside it; null when they cannot be mapped.
const unsigned char* readView(ObjectState& s, std::int64_t offset, std::int32_t count) {
  if (count < 1) {
    return nullptr;
  }
  const auto inside = [&] {
    return s.viewAddress != nullptr && offset >= s.viewOffset &&
           offset + count <= s.viewOffset + s.viewLength;
  };
  if (inside()) {
    return s.viewAddress + (offset - s.viewOffset);
  }
  dropReadView(s);
  const std::int64_t viewOffset = std::max<std::int64_t>(0, offset - s.windowSize / 2);
  std::int64_t mapLength = static_cast<std::int64_t>(count) + s.windowSize;
  if (viewOffset + mapLength > s.size) {
    mapLength = s.size - viewOffset;
  }
  if (mapLength <= 0) {
    return nullptr;
  }
  const std::int64_t delta = alignmentDelta(viewOffset);
  unsigned char* base =
      mapView(s, viewOffset - delta, static_cast<std::size_t>(mapLength + delta), false);
  if (base == nullptr) {
    return nullptr;
  }
  s.viewOffset = viewOffset;
  s.viewAddress = base + delta;
  s.viewLength = static_cast<std::uint32_t>(mapLength);
  s.viewDelta = static_cast<std::uint32_t>(delta);
  return inside() ? s.viewAddress + (offset - s.viewOffset) : nullptr;
}

struct CopyCall {
  char* to;
  const unsigned char* from;
  std::size_t count;
};

void copyBytes(void* arg) {
  auto* call = static_cast<CopyCall*>(arg);
  std::memcpy(call->to, call->from, call->count);
}

struct TouchCall {
  const volatile unsigned char* address;
  std::uint32_t count;
};

void touchPages(void* arg) {
  auto* call = static_cast<TouchCall*>(arg);
  unsigned char sink = 0;
  for (std::uint32_t offset = 0; offset < call->count; offset += kTouchStride) {
    sink = static_cast<unsigned char>(sink ^ call->address[offset]);
  }
  static_cast<void>(sink);
}

}  // namespace

std::size_t allocationGranularity() {
  static const std::size_t granularity = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
  }();
  return granularity;
}

int liveViewCountForTesting() {
  return g_liveViews.load(std::memory_order_relaxed);
}

ObjectHandle open(const std::string& path, int accessType, int shareKind,
                  std::uint32_t attributes) {
  int flags = 0;
  int protection = PROT_READ | PROT_WRITE;
  switch (accessType) {
    case kReadOnly:
      flags = O_RDONLY;
      protection = PROT_READ;
      break;
    case kReadWrite:
      flags = O_RDWR;
      break;
    case kCreateAlways:
      flags = O_RDWR | O_CREAT | O_TRUNC;
      break;
    case kOpenAlways:
      flags = O_RDWR | O_CREAT;
      break;
    default:
      return 0;
  }
  if (shareKind < 1 || shareKind > 4) {
    return 0;
  }
  std::optional<OpenedFile> file = openFile(path, flags);
  if (!file) {
    return 0;
  }
  auto* state = new (std::nothrow) ObjectState;
  if (state == nullptr) {
    closeFile(*file);
    return 0;
  }
  state->file = *file;
  state->protection = protection;
  state->sequential = (attributes & kRandomAccess) == 0;
  const ObjectHandle handle = objectHandleTable().insert(state, 0);
  if (handle == 0) {
    closeFile(*file);
    delete state;
  }
  return handle;
}

bool seek(ObjectHandle handle, std::int64_t distance, int origin) {
  LockedObject object(handle);
  ObjectState* s = object.state();
  if (s == nullptr) {
    return false;
  }
  refresh(*s);
  std::int64_t position = 0;
  switch (origin) {
    case kFromStart:
      position = distance;
      break;
    case kFromEnd:
      position = s->size + distance;
      break;
    case kFromCurrent:
      position = s->position + distance;
      break;
    default:
      return false;
  }
  s->position = std::clamp<std::int64_t>(position, 0, s->size);
  return true;
}

std::string read(ObjectHandle handle, std::int32_t count, bool* ok) {
  LockedObject object(handle);
  ObjectState* s = object.state();
  if (s == nullptr) {
    return {};
  }
  bool dummy = false;
  bool& success = ok != nullptr ? *ok : dummy;
  success = false;
  refresh(*s);
  if (count <= 0) {
    return {};
  }
  if (count > s->size - s->position) {
    count = static_cast<std::int32_t>(s->size - s->position);
  }
  const unsigned char* address = readView(*s, s->position, count);
  if (address == nullptr) {
    return {};
  }
  std::string bytes(static_cast<std::size_t>(count), '\0');
  CopyCall call{bytes.data(), address, bytes.size()};
  if (!runGuarded(copyBytes, &call)) {
    // The file was cut short under the view since the refresh.
    dropReadView(*s);
    return {};
  }
  s->position += count;
  success = true;
  return bytes;
}

bool atEnd(ObjectHandle handle) {
  LockedObject object(handle);
  ObjectState* s = object.state();
  if (s == nullptr) {
    return true;
  }
  refresh(*s);
  return s->position >= s->size;
}

std::int64_t position(ObjectHandle handle) {
  LockedObject object(handle);
  ObjectState* s = object.state();
  if (s == nullptr) {
    return -1;
  }
  refresh(*s);
  return s->position;
}

bool mapWindow(ObjectHandle handle, std::int32_t count, bool touch, Window* out) {
  *out = Window{};
  LockedObject object(handle);
  ObjectState* s = object.state();
  if (s == nullptr || count < 0) {
    return false;
  }
  refresh(*s);
  std::int64_t length = 0;
  if (count == 0) {
    // The whole file, as far as a window length can say.
    s->position = 0;
    length = std::min<std::int64_t>(s->size, std::numeric_limits<std::uint32_t>::max());
  } else {
    length = std::min<std::int64_t>(count, s->size - s->position);
  }
  if (length <= 0 || faults::hit(faults::Point::MapWindow)) {
    return false;
  }
  const std::int64_t delta = alignmentDelta(s->position);
  const auto mapped = static_cast<std::size_t>(length + delta);
  // The hint pays only when more windows follow this one.
  const bool more = s->position + length < s->size;
  unsigned char* base = mapView(*s, s->position - delta, mapped, s->sequential && more);
  if (base == nullptr) {
    return false;
  }
  unsigned char* address = base + delta;
  TouchCall call{address, static_cast<std::uint32_t>(length)};
  if ((touch && !runGuarded(touchPages, &call)) ||
      !windowRegistry().add(handle, address, static_cast<std::uint32_t>(delta), mapped)) {
    unmapView(base, mapped);
    return false;
  }
  s->position += length;
  *out = Window{address, static_cast<std::uint32_t>(length)};
  return true;
}

bool releaseWindow(const void* address) {
  return windowRegistry().release(address);
}

void close(ObjectHandle handle) {
  LockedObject object(handle);
  ObjectState* s = object.state();
  if (s == nullptr) {
    return;
  }
  dropReadView(*s);
  windowRegistry().releaseAll(handle);
  closeFile(s->file);
  delete s;
  objectHandleTable().remove(handle);
  // The slot's lock is left by the guard, after the removal.
}

}  // namespace mirovane::fileid::mapped_file
