#pragma once
// I/O descriptors: the sequential-and-positioned byte channel behind files,
// standard handles, memory channels and sockets, its cancellation and
// progress callback, and the null channel.
#include <cstdint>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_locks.h"

class CQELIODesc {
 public:
  // Cancellation and progress callback consulted by long transfers.
  class Breaker {
   public:
    // false asks the running transfer to stop (it then fails with QEL_ERR_CANCELED).
    virtual bool keep_going() = 0;
    // The channel's position after each transfer.
    virtual void on_progress(uint64_t /*position*/) {}

   protected:
    ~Breaker() = default;
  };

  CQELIODesc() = default;
  CQELIODesc(const CQELIODesc&) = delete;
  CQELIODesc& operator=(const CQELIODesc&) = delete;

  virtual ~CQELIODesc();
  [[nodiscard]] virtual QelError set_breaker(Breaker* breaker);
  virtual Breaker* get_breaker() const;
  // Whether Seek, Tell and Length are meaningful.
  virtual bool IsSeekable() const;
  // Throws QelError QEL_ERR_NOT_SUPPORTED unless overridden.
  virtual uint64_t Length() const;
  // origin 0 start, 1 current position, 2 end. Throws QEL_ERR_NOT_SUPPORTED unless overridden.
  [[nodiscard]] virtual QelError Seek(int64_t offset, int origin, uint64_t* new_position = nullptr);
  [[nodiscard]] virtual QelError Tell(uint64_t* position);
  // Transfers at most count bytes; success with 0 bytes read is the end.
  [[nodiscard]] virtual QelError Read(void* buffer, uint64_t count, uint64_t* read = nullptr);
  // May write fewer bytes than asked only when it reports how many.
  [[nodiscard]] virtual QelError Write(const void* buffer, uint64_t count, uint64_t* written = nullptr);
  [[nodiscard]] virtual QelError Close();
  [[nodiscard]] virtual QelError Flush();
  [[nodiscard]] virtual QelError SetBlockingMode(bool blocking);
  // Closes and undoes what this opening created.
  [[nodiscard]] virtual QelError Abandon();
  // Writes everything through, closes and keeps.
  [[nodiscard]] virtual QelError Commit();
  // Pushes written data to the layer below without forcing it to disk.
  [[nodiscard]] virtual QelError Sync();
  [[nodiscard]] virtual QelError ReadAt(uint64_t position, void* buffer, uint64_t count, uint64_t* read = nullptr);

  // Reads exactly count bytes: QEL_ERR_NEED_MORE when the channel ends first.
  [[nodiscard]] QelError ReadExactly(void* buffer, uint64_t count);
  // Writes all count bytes: QEL_ERR_FAILED when a write takes nothing.
  [[nodiscard]] QelError WriteExactly(const void* buffer, uint64_t count);
  // The current position (Seek by 0 from the current position), no error.
  uint64_t get_position();

  // For owners that share a descriptor between threads; no operation here
  // takes it.
  QelCriticalSection& lock() { return m_lock; }

 private:
  QelCriticalSection m_lock;
};

// The null channel: accepts every write, reads zeros up to the highest
// position written.
class CQELIODummyDesc : public CQELIODesc {
 public:
  [[nodiscard]] QelError set_breaker(Breaker* breaker) override;
  Breaker* get_breaker() const override { return nullptr; }
  bool IsSeekable() const override { return true; }
  uint64_t Length() const override { return 0; }
  [[nodiscard]] QelError Seek(int64_t offset, int origin, uint64_t* new_position = nullptr) override;
  [[nodiscard]] QelError Read(void* buffer, uint64_t count, uint64_t* read = nullptr) override;
  [[nodiscard]] QelError Write(const void* buffer, uint64_t count, uint64_t* written = nullptr) override;
  [[nodiscard]] QelError Close() override;
  [[nodiscard]] QelError Flush() override;
  [[nodiscard]] QelError Abandon() override;
  [[nodiscard]] QelError Commit() override;
  [[nodiscard]] QelError Sync() override;

  uint64_t position() const { return m_position; }
  uint64_t high_water_mark() const { return m_high_water; }

 private:
  uint64_t m_position = 0;
  uint64_t m_high_water = 0;
};
