/*
 * Binds the Xvid MPEG-4 library at run time and wraps single encoder and decoder instances of it.
 * TxvidCore::init resolves the C entry points, and a codec then reaches them through its reference
 * to the core, passing an opaque handle and an operation code. A codec gets its handle in init,
 * uses it in encode or decode and gives it back in Destroy, so the core must be initialised before
 * a codec's init and must outlive the codec. FListLock guards the ownership list, not the library
 * calls.
 */
#include "meeting/video/xvid_core.h"

#include <dlfcn.h>
#include <xvid.h>

#include <algorithm>
#include <cstring>

#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"

namespace talk::meet {

using vorel::AddLog;

TxvidCore::TxvidCore() = default;

// The encoders must go while the library is still mapped, since their destructors call
// XVID_ENC_DESTROY through _encodeProc. Decoders are not in this list; their owners must free them
// before the core.
TxvidCore::~TxvidCore() {
  {
    std::lock_guard lock(FListLock);
    _encoders.clear();
  }
  if (_xvidHandle) ::dlclose(_xvidHandle);
}

void TxvidCore::init(const std::string& aLibraryPath) {
  if (!_xvidHandle) {
    const std::string path = aLibraryPath.empty() ? kLibraryName : aLibraryPath;
    _xvidHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!_xvidHandle) {
      // dlerror clears its message when read, so it is read once. It may return null, which
      // std::string cannot be built from; the path is logged then.
      const char* why = ::dlerror();
      AddLog(vorel::lolError, std::string("TxvidCore.init / ") + (why ? why : path));
      throw TxvidInitException("XvidCore.dll load error!");
    }
    _globalProc = reinterpret_cast<TXvidProc>(::dlsym(_xvidHandle, "xvid_global"));
    _encodeProc = reinterpret_cast<TXvidProc>(::dlsym(_xvidHandle, "xvid_encore"));
    _decodeProc = reinterpret_cast<TXvidProc>(::dlsym(_xvidHandle, "xvid_decore"));
  }
  // The handle survives a failed global initialisation, so a later call skips the loading and
  // tries only this step again. Callers learn the outcome from Inited().
  if (_xvidInited || !_globalProc) return;
  xvid_gbl_init_t gbl;
  std::memset(&gbl, 0, sizeof gbl);
  gbl.version = kXvidVersion;
  try {
    _xvidInited = _globalProc(nullptr, XVID_GBL_INIT, &gbl, nullptr) == 0;
  } catch (...) {
    _xvidInited = false;
  }
}

int TxvidCore::encode(void* aHandle, int aOp, void* aParam1, void* aParam2) {
  if (!_encodeProc) throw vorel::EVorelError("endcodeproc not exists");
  return _encodeProc(aHandle, aOp, aParam1, aParam2);
}

int TxvidCore::decode(void* aHandle, int aOp, void* aParam1, void* aParam2) {
  if (!_decodeProc) throw vorel::EVorelError("endcodeproc not exists");
  return _decodeProc(aHandle, aOp, aParam1, aParam2);
}

void TxvidCore::AddEncoderImpl(std::unique_ptr<TxvidEncoder> aCodec) {
  std::lock_guard lock(FListLock);
  _encoders.push_back(std::move(aCodec));
}

void TxvidCore::RemoveEncoder(TxvidEncoder* aCodec) {
  // Declared outside the locked block so that the encoder is destroyed after FListLock is
  // released; its destructor calls into the library and should not hold up the list.
  std::unique_ptr<TxvidEncoder> gone;
  {
    std::lock_guard lock(FListLock);
    auto it = std::find_if(_encoders.begin(), _encoders.end(),
                           [&](const auto& p) { return p.get() == aCodec; });
    if (it == _encoders.end()) return;
    gone = std::move(*it);
    _encoders.erase(it);
  }
}

// ---- encoder

TxvidEncoder::TxvidEncoder(TxvidCore& aCore) : Txvidcodec(aCore) {}

TxvidEncoder::~TxvidEncoder() {
  Destroy();
}

// Also runs from the destructor, where an escaping exception would end the program, so the core's
// exception is only logged. Clearing the handle makes a second call do nothing.
void TxvidEncoder::Destroy() {
  if (!_encodeHandle) return;
  try {
    _xvidcore.encode(_encodeHandle, XVID_ENC_DESTROY, nullptr, nullptr);
  } catch (const std::exception& e) {
    AddLog(vorel::lolWarn, std::string("TxvidEncoder.Destroy Exception : ") + e.what());
  }
  _encodeHandle = nullptr;
}

// Overwrites _encodeHandle without freeing an earlier one, so a live encoder must go through
// reset. aQuant is stored for comparison but is not part of the create structure.
void TxvidEncoder::init(int aWidth, int aHeight, int aRate, int aQuant, int aKeyInterval) {
  FWidth = aWidth;
  FHeight = aHeight;
  FRate = aRate;
  FQuant = aQuant;
  FKeyInterval = aKeyInterval;
  if (aWidth <= 0 || aHeight <= 0 || aRate <= 0)
    throw TxvidEncodeException("xvid encode init error");
  xvid_enc_create_t create;
  std::memset(&create, 0, sizeof create);
  create.version = TxvidCore::kXvidVersion;
  create.profile = XVID_PROFILE_ARTS_L1;
  create.width = aWidth;
  create.height = aHeight;
  create.max_key_interval = aKeyInterval;
  // Xvid takes the frame rate as fbase / fincr: aRate 15 gives 15/1, or 15 frames a second.
  create.fincr = 1;
  create.fbase = aRate;
  if (_xvidcore.encode(nullptr, XVID_ENC_CREATE, &create, nullptr) < 0 || !create.handle)
    throw TxvidEncodeException("xvid encode init error");
  _encodeHandle = create.handle;
}

// If init throws, the old instance is already gone and encode returns -99 until a later reset
// succeeds.
void TxvidEncoder::reset(int aWidth, int aHeight, int aRate, int aQuant, int aKeyInterval) {
  Destroy();
  init(aWidth, aHeight, aRate, aQuant, aKeyInterval);
}

bool TxvidEncoder::EqualFrameSize(int aWidth, int aHeight, int aRate, int aQuant,
                                  int aKeyInterval) const {
  return FWidth == aWidth && FHeight == aHeight && FRate == aRate && FQuant == aQuant &&
         FKeyInterval == aKeyInterval;
}

int TxvidEncoder::encode(int aOp, void* aFrame, void* aStats) {
  if (!_encodeHandle) return -99;
  return _xvidcore.encode(_encodeHandle, aOp, aFrame, aStats);
}

// ---- decoder

TxvidDecoder::TxvidDecoder(TxvidCore& aCore) : Txvidcodec(aCore) {}

TxvidDecoder::~TxvidDecoder() {
  Destroy();
}

void TxvidDecoder::Destroy() {
  if (!_decodeHandle) return;
  try {
    _xvidcore.decode(_decodeHandle, XVID_DEC_DESTROY, nullptr, nullptr);
  } catch (const std::exception& e) {
    AddLog(vorel::lolWarn, std::string("TxvidDecoder.Destroy Exception : ") + e.what());
  }
  _decodeHandle = nullptr;
}

// Drops the old handle without freeing it, which is why reset calls Destroy first. Only the size
// and version reach the library; aRate and aQuant just take part in EqualFrameSize.
void TxvidDecoder::init(int aWidth, int aHeight, int aRate, int aQuant) {
  FWidth = aWidth;
  FHeight = aHeight;
  FRate = aRate;
  FQuant = aQuant;
  _decodeHandle = nullptr;
  if (aWidth <= 0 || aHeight <= 0) throw TxvidDecodeException("xvid decoder init error");
  xvid_dec_create_t create;
  std::memset(&create, 0, sizeof create);
  create.version = TxvidCore::kXvidVersion;
  create.width = aWidth;
  create.height = aHeight;
  if (_xvidcore.decode(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0 || !create.handle)
    throw TxvidDecodeException("xvid decoder init error");
  _decodeHandle = create.handle;
}

void TxvidDecoder::reset(int aWidth, int aHeight, int aRate, int aQuant) {
  Destroy();
  init(aWidth, aHeight, aRate, aQuant);
}

bool TxvidDecoder::EqualFrameSize(int aWidth, int aHeight, int aRate, int aQuant) const {
  return FWidth == aWidth && FHeight == aHeight && FRate == aRate && FQuant == aQuant;
}

int TxvidDecoder::decode(int aOp, void* aFrame, void* aStats) {
  if (!_decodeHandle) return -99;
  return _xvidcore.decode(_decodeHandle, aOp, aFrame, aStats);
}

}  // namespace talk::meet
