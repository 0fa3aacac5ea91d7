// Libraries the program binds on the first call of one of their functions
// instead of at start: PulseAudio (with the dozen codec libraries it needs),
// mapped when the first sound device or notice sound opens; libcrypto,
// mapped when the first database opens or the first update is checked; the
// X screen saver and XTest extensions, mapped when idle time is first asked
// for or remote input first arrives; Speex and SpeexDSP, mapped when the
// first voice codec, echo canceller or preprocessor is made.
// Each is a large share of what the dynamic loader maps and relocates
// before the first screen, and neither is used before it. A function
// missing from the lists below is still found, through the library linked
// the ordinary way, which then loads at start again (the start-up benchmark
// names the libraries only the messenger maps).
//
// Each listed function becomes an entry that jumps through its slot. A slot
// first points to the entry's loader, which keeps the argument registers,
// has every slot of its library filled, and jumps to the real function with
// the arguments as they came.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "foundation/runtime/logger.h"

// clang-format off
#define LAZY_PULSE_FUNCTIONS(X) \
  X(0, pa_context_connect) \
  X(1, pa_context_disconnect) \
  X(2, pa_context_get_sink_info_by_index) \
  X(3, pa_context_get_sink_info_list) \
  X(4, pa_context_get_source_info_by_index) \
  X(5, pa_context_get_source_info_list) \
  X(6, pa_context_get_state) \
  X(7, pa_context_new) \
  X(8, pa_context_set_sink_mute_by_index) \
  X(9, pa_context_set_sink_volume_by_index) \
  X(10, pa_context_set_source_mute_by_index) \
  X(11, pa_context_set_source_volume_by_index) \
  X(12, pa_context_unref) \
  X(13, pa_mainloop_dispatch) \
  X(14, pa_mainloop_free) \
  X(15, pa_mainloop_get_api) \
  X(16, pa_mainloop_iterate) \
  X(17, pa_mainloop_new) \
  X(18, pa_mainloop_poll) \
  X(19, pa_mainloop_prepare) \
  X(20, pa_operation_cancel) \
  X(21, pa_operation_get_state) \
  X(22, pa_operation_unref) \
  X(23, pa_sample_spec_valid) \
  X(24, pa_simple_drain) \
  X(25, pa_simple_free) \
  X(26, pa_simple_get_latency) \
  X(27, pa_simple_new) \
  X(28, pa_simple_read) \
  X(29, pa_simple_write) \
  X(30, pa_strerror)

#define LAZY_CRYPTO_FUNCTIONS(X) \
  X(0, EVP_CIPHER_CTX_free) \
  X(1, EVP_CIPHER_CTX_new) \
  X(2, EVP_CIPHER_CTX_set_padding) \
  X(3, EVP_CIPHER_get0_name) \
  X(4, EVP_CIPHER_get_block_size) \
  X(5, EVP_CIPHER_get_iv_length) \
  X(6, EVP_CIPHER_get_key_length) \
  X(7, EVP_CipherFinal_ex) \
  X(8, EVP_CipherInit_ex) \
  X(9, EVP_CipherUpdate) \
  X(10, EVP_DigestVerify) \
  X(11, EVP_DigestVerifyInit) \
  X(12, EVP_MD_CTX_free) \
  X(13, EVP_MD_CTX_new) \
  X(14, EVP_MD_get_size) \
  X(15, EVP_PKEY_free) \
  X(16, EVP_PKEY_new_raw_public_key) \
  X(17, EVP_get_cipherbyname) \
  X(18, EVP_sha1) \
  X(19, HMAC_CTX_free) \
  X(20, HMAC_CTX_new) \
  X(21, HMAC_Final) \
  X(22, HMAC_Init_ex) \
  X(23, HMAC_Update) \
  X(24, OPENSSL_init_crypto) \
  X(25, PKCS5_PBKDF2_HMAC_SHA1) \
  X(26, RAND_add) \
  X(27, RAND_bytes)

// The X screen saver (idle time) and XTest (remote control) extensions:
// with them goes libXext, which both need.
#define LAZY_XSS_FUNCTIONS(X) \
  X(0, XScreenSaverAllocInfo) \
  X(1, XScreenSaverQueryExtension) \
  X(2, XScreenSaverQueryInfo)

#define LAZY_XTST_FUNCTIONS(X) \
  X(0, XTestFakeButtonEvent) \
  X(1, XTestFakeKeyEvent) \
  X(2, XTestFakeMotionEvent) \
  X(3, XTestQueryExtension)

// The voice codec takes its mode from speex_lib_get_mode (called as a
// function: the header's macro would read the library's mode variable).
#define LAZY_SPEEX_FUNCTIONS(X) \
  X(0, speex_bits_destroy) \
  X(1, speex_bits_init) \
  X(2, speex_bits_read_from) \
  X(3, speex_bits_reset) \
  X(4, speex_bits_write) \
  X(5, speex_decode_int) \
  X(6, speex_decoder_ctl) \
  X(7, speex_decoder_destroy) \
  X(8, speex_decoder_init) \
  X(9, speex_encode_int) \
  X(10, speex_encoder_ctl) \
  X(11, speex_encoder_destroy) \
  X(12, speex_encoder_init) \
  X(13, speex_lib_get_mode)

#define LAZY_SPEEXDSP_FUNCTIONS(X) \
  X(0, speex_echo_cancellation) \
  X(1, speex_echo_ctl) \
  X(2, speex_echo_state_destroy) \
  X(3, speex_echo_state_init) \
  X(4, speex_echo_state_reset) \
  X(5, speex_preprocess_ctl) \
  X(6, speex_preprocess_run) \
  X(7, speex_preprocess_state_destroy) \
  X(8, speex_preprocess_state_init)
// clang-format on

#define LAZY_NAME(index, name) #name,
#define LAZY_ENTRY(lib, index, name)           \
  ".globl " #name                              \
  "\n"                                         \
  ".type " #name ", @function\n" #name         \
  ":\n"                                        \
  "  jmp *vorel_lazy_" #lib "_slots+8*" #index \
  "(%rip)\n"                                   \
  ".size " #name ", .-" #name                  \
  "\n"                                         \
  "vorel_lazy_" #lib "_first_" #index          \
  ":\n"                                        \
  "  movl $" #index                            \
  ", %r11d\n"                                  \
  "  jmp vorel_lazy_" #lib "_resolve\n"
#define LAZY_SLOT(lib, index) "  .quad vorel_lazy_" #lib "_first_" #index "\n"

// r11 carries the entry's index (it carries no argument). On arrival the
// stack is as the caller left it for the real function (rsp = 8 mod 16);
// eight pushes after rbp and 128 bytes keep it 16-aligned for the call.
#define LAZY_RESOLVER(lib)      \
  ".type vorel_lazy_" #lib      \
  "_resolve, @function\n"       \
  "vorel_lazy_" #lib            \
  "_resolve:\n"                 \
  "  pushq %rbp\n"              \
  "  movq %rsp, %rbp\n"         \
  "  pushq %rdi\n"              \
  "  pushq %rsi\n"              \
  "  pushq %rdx\n"              \
  "  pushq %rcx\n"              \
  "  pushq %r8\n"               \
  "  pushq %r9\n"               \
  "  pushq %rax\n"              \
  "  pushq %r11\n"              \
  "  subq $128, %rsp\n"         \
  "  movdqu %xmm0, 0(%rsp)\n"   \
  "  movdqu %xmm1, 16(%rsp)\n"  \
  "  movdqu %xmm2, 32(%rsp)\n"  \
  "  movdqu %xmm3, 48(%rsp)\n"  \
  "  movdqu %xmm4, 64(%rsp)\n"  \
  "  movdqu %xmm5, 80(%rsp)\n"  \
  "  movdqu %xmm6, 96(%rsp)\n"  \
  "  movdqu %xmm7, 112(%rsp)\n" \
  "  call vorel_lazy_" #lib     \
  "_load\n"                     \
  "  movdqu 0(%rsp), %xmm0\n"   \
  "  movdqu 16(%rsp), %xmm1\n"  \
  "  movdqu 32(%rsp), %xmm2\n"  \
  "  movdqu 48(%rsp), %xmm3\n"  \
  "  movdqu 64(%rsp), %xmm4\n"  \
  "  movdqu 80(%rsp), %xmm5\n"  \
  "  movdqu 96(%rsp), %xmm6\n"  \
  "  movdqu 112(%rsp), %xmm7\n" \
  "  addq $128, %rsp\n"         \
  "  popq %r11\n"               \
  "  popq %rax\n"               \
  "  popq %r9\n"                \
  "  popq %r8\n"                \
  "  popq %rcx\n"               \
  "  popq %rdx\n"               \
  "  popq %rsi\n"               \
  "  popq %rdi\n"               \
  "  popq %rbp\n"               \
  "  leaq vorel_lazy_" #lib     \
  "_slots(%rip), %r10\n"        \
  "  jmp *(%r10,%r11,8)\n"      \
  ".size vorel_lazy_" #lib "_resolve, .-vorel_lazy_" #lib "_resolve\n"
#define LAZY_SLOTS_BEGIN(lib) \
  ".data\n"                   \
  ".balign 8\n"               \
  ".globl vorel_lazy_" #lib   \
  "_slots\n"                  \
  ".hidden vorel_lazy_" #lib  \
  "_slots\n"                  \
  "vorel_lazy_" #lib "_slots:\n"

#define LAZY_PULSE_ENTRY(index, name) LAZY_ENTRY(pulse, index, name)
#define LAZY_PULSE_SLOT(index, name) LAZY_SLOT(pulse, index)
#define LAZY_CRYPTO_ENTRY(index, name) LAZY_ENTRY(crypto, index, name)
#define LAZY_CRYPTO_SLOT(index, name) LAZY_SLOT(crypto, index)
#define LAZY_XSS_ENTRY(index, name) LAZY_ENTRY(xss, index, name)
#define LAZY_XSS_SLOT(index, name) LAZY_SLOT(xss, index)
#define LAZY_XTST_ENTRY(index, name) LAZY_ENTRY(xtst, index, name)
#define LAZY_XTST_SLOT(index, name) LAZY_SLOT(xtst, index)
#define LAZY_SPEEX_ENTRY(index, name) LAZY_ENTRY(speex, index, name)
#define LAZY_SPEEX_SLOT(index, name) LAZY_SLOT(speex, index)
#define LAZY_SPEEXDSP_ENTRY(index, name) LAZY_ENTRY(speexdsp, index, name)
#define LAZY_SPEEXDSP_SLOT(index, name) LAZY_SLOT(speexdsp, index)

asm(".text\n" LAZY_PULSE_FUNCTIONS(LAZY_PULSE_ENTRY) LAZY_RESOLVER(pulse)
        LAZY_CRYPTO_FUNCTIONS(LAZY_CRYPTO_ENTRY) LAZY_RESOLVER(crypto)
            LAZY_XSS_FUNCTIONS(LAZY_XSS_ENTRY) LAZY_RESOLVER(xss)
                LAZY_XTST_FUNCTIONS(LAZY_XTST_ENTRY) LAZY_RESOLVER(xtst) LAZY_SLOTS_BEGIN(pulse)
                    LAZY_PULSE_FUNCTIONS(LAZY_PULSE_SLOT) LAZY_SLOTS_BEGIN(crypto)
                        LAZY_CRYPTO_FUNCTIONS(LAZY_CRYPTO_SLOT) LAZY_SLOTS_BEGIN(xss)
                            LAZY_XSS_FUNCTIONS(LAZY_XSS_SLOT) LAZY_SLOTS_BEGIN(xtst)
                                LAZY_XTST_FUNCTIONS(LAZY_XTST_SLOT) ".text\n");
asm(".text\n" LAZY_SPEEX_FUNCTIONS(LAZY_SPEEX_ENTRY) LAZY_RESOLVER(speex)
        LAZY_SPEEXDSP_FUNCTIONS(LAZY_SPEEXDSP_ENTRY) LAZY_RESOLVER(speexdsp) LAZY_SLOTS_BEGIN(speex)
            LAZY_SPEEX_FUNCTIONS(LAZY_SPEEX_SLOT) LAZY_SLOTS_BEGIN(speexdsp)
                LAZY_SPEEXDSP_FUNCTIONS(LAZY_SPEEXDSP_SLOT) ".text\n");

extern "C" {
extern void* vorel_lazy_pulse_slots[];
extern void* vorel_lazy_crypto_slots[];
extern void* vorel_lazy_xss_slots[];
extern void* vorel_lazy_xtst_slots[];
extern void* vorel_lazy_speex_slots[];
extern void* vorel_lazy_speexdsp_slots[];
void vorel_lazy_pulse_load();
void vorel_lazy_crypto_load();
void vorel_lazy_xss_load();
void vorel_lazy_xtst_load();
void vorel_lazy_speex_load();
void vorel_lazy_speexdsp_load();
}

namespace {

constexpr const char* kLazyPulseNames[] = {LAZY_PULSE_FUNCTIONS(LAZY_NAME)};
constexpr const char* kLazyCryptoNames[] = {LAZY_CRYPTO_FUNCTIONS(LAZY_NAME)};
constexpr const char* kLazyXssNames[] = {LAZY_XSS_FUNCTIONS(LAZY_NAME)};
constexpr const char* kLazyXtstNames[] = {LAZY_XTST_FUNCTIONS(LAZY_NAME)};
constexpr const char* kLazySpeexNames[] = {LAZY_SPEEX_FUNCTIONS(LAZY_NAME)};
constexpr const char* kLazySpeexDspNames[] = {LAZY_SPEEXDSP_FUNCTIONS(LAZY_NAME)};

// Without the library no call can go on: the program ends with the reason
// in the log and on standard error, as the dynamic loader ended it at start
// before the calls were bound lazily.
[[noreturn]] void LazyLibFail(const std::string& aWhy) {
  const std::string text = "a library cannot be loaded: " + aWhy;
  vorel::AddLog(vorel::lolError, text);
  const std::string line = text + "\n";
  [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
  std::abort();
}

// Opens the library (its handle also reaches the libraries it needs) and
// fills the slots with the functions of the version the program was built
// against (any, for a library without versions).
template <size_t N>
void LazyLibFill(const char* aSoName, const char* aVersion, const char* const (&aNames)[N],
                 void** aSlots) {
  void* lib = ::dlopen(aSoName, RTLD_NOW | RTLD_LOCAL);
  if (!lib) LazyLibFail(::dlerror());
  for (size_t i = 0; i < N; ++i) {
    void* fn = aVersion ? ::dlvsym(lib, aNames[i], aVersion) : ::dlsym(lib, aNames[i]);
    if (!fn) LazyLibFail(std::string(aSoName) + " lacks " + aNames[i]);
    std::atomic_ref<void*>(aSlots[i]).store(fn, std::memory_order_release);
  }
}

}  // namespace

extern "C" void vorel_lazy_pulse_load() {
  static std::once_flag once;
  // libpulse-simple needs libpulse: one handle reaches both.
  std::call_once(once, [] {
    LazyLibFill("libpulse-simple.so.0", "PULSE_0", kLazyPulseNames, vorel_lazy_pulse_slots);
  });
}

extern "C" void vorel_lazy_crypto_load() {
  static std::once_flag once;
  std::call_once(once, [] {
    LazyLibFill("libcrypto.so.3", "OPENSSL_3.0.0", kLazyCryptoNames, vorel_lazy_crypto_slots);
  });
}

extern "C" void vorel_lazy_xss_load() {
  static std::once_flag once;
  std::call_once(once,
                 [] { LazyLibFill("libXss.so.1", nullptr, kLazyXssNames, vorel_lazy_xss_slots); });
}

extern "C" void vorel_lazy_xtst_load() {
  static std::once_flag once;
  std::call_once(
      once, [] { LazyLibFill("libXtst.so.6", nullptr, kLazyXtstNames, vorel_lazy_xtst_slots); });
}

extern "C" void vorel_lazy_speex_load() {
  static std::once_flag once;
  std::call_once(
      once, [] { LazyLibFill("libspeex.so.1", nullptr, kLazySpeexNames, vorel_lazy_speex_slots); });
}

extern "C" void vorel_lazy_speexdsp_load() {
  static std::once_flag once;
  std::call_once(once, [] {
    LazyLibFill("libspeexdsp.so.1", nullptr, kLazySpeexDspNames, vorel_lazy_speexdsp_slots);
  });
}
