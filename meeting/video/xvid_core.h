// The MPEG-4 video library, loaded at run time (libxvidcore.so.4), and one
// encoder or decoder instance of it.
//
// TxvidCore loads and initialises the library once and owns every encoder of
// a meeting (AddEncoder registers, RemoveEncoder frees). Its list is
// changed on the main thread; each codec is used by one thread at a time
// (the caster for the encoders, a picture thread per decoder). The library
// itself is thread-safe across instances.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace talk::meet {

class TxvidInitException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class TxvidEncodeException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class TxvidDecodeException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The library's own packing of a version and an API number.
constexpr int XvidMakeVersion(int aMajor, int aMinor, int aPatch) {
  return ((aMajor & 0xff) << 16) | ((aMinor & 0xff) << 8) | (aPatch & 0xff);
}
constexpr int XvidMakeApi(int aMajor, int aMinor) {
  return ((aMajor & 0xff) << 16) | (aMinor & 0xff);
}

class TxvidEncoder;
class TxvidDecoder;

class TxvidCore {
 public:
  // The library file name looked up by the dynamic loader; a deployment may
  // put another path in front of it with init's argument.
  static constexpr const char* kLibraryName = "libxvidcore.so.4";
  // The structures' version: 1.3.2 (API 4.0), which every 1.x library takes.
  static constexpr int kXvidVersion = XvidMakeVersion(1, 3, 2);
  static constexpr int kXvidApi = XvidMakeApi(4, 0);

  TxvidCore();
  // Frees every codec, then unloads the library.
  ~TxvidCore();
  TxvidCore(const TxvidCore&) = delete;
  TxvidCore& operator=(const TxvidCore&) = delete;

  // Loads the library (once) and initialises it. A missing library or entry
  // point throws TxvidInitException "XvidCore.dll load error!"; a failed
  // global initialisation leaves the core uninitialised without throwing.
  void init(const std::string& aLibraryPath = {});
  bool Inited() const { return _xvidInited; }

  // The library's encoder and decoder entries; throw std::runtime_error
  // "endcodeproc not exists" when the library is not loaded.
  int encode(void* aHandle, int aOp, void* aParam1, void* aParam2);
  int decode(void* aHandle, int aOp, void* aParam1, void* aParam2);

  // Register a codec (the core owns it from here) and return it.
  template <class T>
  T* AddEncoder(std::unique_ptr<T> aCodec) {
    T* p = aCodec.get();
    AddEncoderImpl(std::unique_ptr<TxvidEncoder>(std::move(aCodec)));
    return p;
  }
  // Unregister and free (nothing for a codec the core does not hold).
  void RemoveEncoder(TxvidEncoder* aCodec);

 private:
  void AddEncoderImpl(std::unique_ptr<TxvidEncoder> aCodec);

  using TXvidProc = int (*)(void*, int, void*, void*);
  bool _xvidInited = false;
  void* _xvidHandle = nullptr;
  TXvidProc _globalProc = nullptr, _encodeProc = nullptr, _decodeProc = nullptr;
  mutable std::mutex FListLock;
  std::vector<std::unique_ptr<TxvidEncoder>> _encoders;
};

class Txvidcodec {
 public:
  explicit Txvidcodec(TxvidCore& aCore) : _xvidcore(aCore) {}
  virtual ~Txvidcodec() = default;
  Txvidcodec(const Txvidcodec&) = delete;
  Txvidcodec& operator=(const Txvidcodec&) = delete;
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int Rate() const { return FRate; }
  int Quant() const { return FQuant; }

 protected:
  TxvidCore& _xvidcore;
  int FWidth = 0, FHeight = 0, FRate = 15, FQuant = 4;
};

// One encoder instance (profile Advanced Real Time Simple, level 1).
class TxvidEncoder : public Txvidcodec {
 public:
  explicit TxvidEncoder(TxvidCore& aCore);
  ~TxvidEncoder() override;
  // Stores the values and creates the instance; TxvidEncodeException
  // "xvid encode init error" when the library refuses.
  virtual void init(int aWidth, int aHeight, int aRate, int aQuant, int aKeyInterval);
  // Destroys the instance (when there is one), then init.
  void reset(int aWidth, int aHeight, int aRate, int aQuant, int aKeyInterval);
  bool EqualFrameSize(int aWidth, int aHeight, int aRate, int aQuant, int aKeyInterval) const;
  // -99 without an instance, else the library's result.
  int encode(int aOp, void* aFrame, void* aStats);
  bool HasInstance() const { return _encodeHandle != nullptr; }
  int KeyInterval() const { return FKeyInterval; }

 protected:
  void Destroy();
  void* _encodeHandle = nullptr;
  int FKeyInterval = 0;
};

// One decoder instance.
class TxvidDecoder : public Txvidcodec {
 public:
  explicit TxvidDecoder(TxvidCore& aCore);
  ~TxvidDecoder() override;
  // TxvidDecodeException "xvid decoder init error" when the library refuses.
  virtual void init(int aWidth, int aHeight, int aRate, int aQuant);
  void reset(int aWidth, int aHeight, int aRate, int aQuant);
  bool EqualFrameSize(int aWidth, int aHeight, int aRate, int aQuant) const;
  int decode(int aOp, void* aFrame, void* aStats);
  bool HasInstance() const { return _decodeHandle != nullptr; }

 protected:
  void Destroy();
  void* _decodeHandle = nullptr;
};

}  // namespace talk::meet
