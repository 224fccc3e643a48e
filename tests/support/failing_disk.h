#pragma once
// A disk that fails on demand, for the outbox's tests: an SQLite file system layered over the
// default one and made the default while a FailingDisk lives, so that an Outbox opened meanwhile
// writes through it. `Full` refuses every write that would make a file larger, as a full disk
// does (writes into space a file already has still land); `Broken` refuses every write and sync
// with an I/O error; `Damaged` refuses every write as damage (SQLITE_CORRUPT, what SQLite reports
// for a file whose bytes are not what it wrote), `DamagedOnce` only the next one and then works.

#include <sqlite3.h>

#include <atomic>

class FailingDisk {
 public:
  enum class Mode { Working, Full, Broken, Damaged, DamagedOnce };

  FailingDisk() {
    base = sqlite3_vfs_find(nullptr);
    vfs = *base;
    vfs.zName = "failing-disk";
    vfs.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
    vfs.pAppData = this;
    vfs.xOpen = Open;
    sqlite3_vfs_register(&vfs, 1);
  }
  ~FailingDisk() { sqlite3_vfs_unregister(&vfs); }
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;

  void Set(Mode next) { mode = next; }
  // Writes refused since the last call.
  int TakeRefusals() { return refusals.exchange(0); }

 private:
  struct File {
    sqlite3_file base;    // our methods
    FailingDisk* disk;
    sqlite3_file* real;   // the default file system's file, right behind this struct
  };

  static File* Of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }

  static int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* disk = static_cast<FailingDisk*>(vfs->pAppData);
    File* ours = Of(file);
    ours->disk = disk;
    ours->real = reinterpret_cast<sqlite3_file*>(ours + 1);
    ours->base.pMethods = nullptr;
    const int result = disk->base->xOpen(disk->base, name, ours->real, flags, outFlags);
    if (ours->real->pMethods == nullptr) return result;
    disk->methods = *ours->real->pMethods;
    disk->methods.xClose = Close;
    disk->methods.xRead = Read;
    disk->methods.xWrite = Write;
    disk->methods.xTruncate = Truncate;
    disk->methods.xSync = Sync;
    disk->methods.xFileSize = FileSize;
    disk->methods.xLock = Lock;
    disk->methods.xUnlock = Unlock;
    disk->methods.xCheckReservedLock = CheckReservedLock;
    disk->methods.xFileControl = FileControl;
    disk->methods.xSectorSize = SectorSize;
    disk->methods.xDeviceCharacteristics = DeviceCharacteristics;
    disk->methods.xShmMap = ShmMap;
    disk->methods.xShmLock = ShmLock;
    disk->methods.xShmBarrier = ShmBarrier;
    disk->methods.xShmUnmap = ShmUnmap;
    disk->methods.iVersion = 2;  // no memory-mapped reads: every write goes through xWrite
    ours->base.pMethods = &disk->methods;
    return result;
  }

  bool Refuse(Mode when) {
    if (mode != when) return false;
    ++refusals;
    return true;
  }
  bool RefuseAsDamage() {
    if (Refuse(Mode::Damaged)) return true;
    Mode once = Mode::DamagedOnce;
    if (!mode.compare_exchange_strong(once, Mode::Working)) return false;
    ++refusals;
    return true;
  }

  static int Close(sqlite3_file* f) { return Of(f)->real->pMethods->xClose(Of(f)->real); }
  static int Read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
    return Of(f)->real->pMethods->xRead(Of(f)->real, data, amount, offset);
  }
  static int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    File* file = Of(f);
    if (file->disk->Refuse(Mode::Broken)) return SQLITE_IOERR_WRITE;
    if (file->disk->RefuseAsDamage()) return SQLITE_CORRUPT;
    sqlite3_int64 size = 0;
    file->real->pMethods->xFileSize(file->real, &size);
    if (offset + amount > size && file->disk->Refuse(Mode::Full)) return SQLITE_FULL;
    return file->real->pMethods->xWrite(file->real, data, amount, offset);
  }
  static int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    if (Of(f)->disk->Refuse(Mode::Broken)) return SQLITE_IOERR_TRUNCATE;
    return Of(f)->real->pMethods->xTruncate(Of(f)->real, size);
  }
  static int Sync(sqlite3_file* f, int flags) {
    if (Of(f)->disk->Refuse(Mode::Broken)) return SQLITE_IOERR_FSYNC;
    return Of(f)->real->pMethods->xSync(Of(f)->real, flags);
  }
  static int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Of(f)->real->pMethods->xFileSize(Of(f)->real, size); }
  static int Lock(sqlite3_file* f, int level) { return Of(f)->real->pMethods->xLock(Of(f)->real, level); }
  static int Unlock(sqlite3_file* f, int level) { return Of(f)->real->pMethods->xUnlock(Of(f)->real, level); }
  static int CheckReservedLock(sqlite3_file* f, int* out) {
    return Of(f)->real->pMethods->xCheckReservedLock(Of(f)->real, out);
  }
  static int FileControl(sqlite3_file* f, int op, void* arg) {
    return Of(f)->real->pMethods->xFileControl(Of(f)->real, op, arg);
  }
  static int SectorSize(sqlite3_file* f) { return Of(f)->real->pMethods->xSectorSize(Of(f)->real); }
  static int DeviceCharacteristics(sqlite3_file* f) {
    return Of(f)->real->pMethods->xDeviceCharacteristics(Of(f)->real);
  }
  static int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return Of(f)->real->pMethods->xShmMap(Of(f)->real, region, size, extend, out);
  }
  static int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Of(f)->real->pMethods->xShmLock(Of(f)->real, offset, n, flags);
  }
  static void ShmBarrier(sqlite3_file* f) { Of(f)->real->pMethods->xShmBarrier(Of(f)->real); }
  static int ShmUnmap(sqlite3_file* f, int deleteFlag) { return Of(f)->real->pMethods->xShmUnmap(Of(f)->real, deleteFlag); }

  sqlite3_vfs* base = nullptr;
  sqlite3_vfs vfs{};
  sqlite3_io_methods methods{};
  std::atomic<Mode> mode{Mode::Working};
  std::atomic<int> refusals{0};
};
