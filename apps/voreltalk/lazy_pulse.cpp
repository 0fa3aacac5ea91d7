// The PulseAudio functions the program calls, as jumps through a table that
// is filled on the first call of any of them: the program starts without
// mapping PulseAudio and the dozen codec libraries it needs, and maps them
// when the first sound device or notice sound opens. A function missing
// from the list below is still found, through libpulse linked the ordinary
// way, which then loads at start again (the start-up benchmark names the
// libraries only the messenger maps).
//
// Each entry jumps through its slot. A slot first points to the entry's
// loader, which keeps the argument registers, has every slot filled, and
// jumps to the real function with the arguments as they came.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "foundation/runtime/logger.h"

#define LAZY_PULSE_FUNCTIONS(X)                                                                    \
  X(0, pa_context_connect)                                                                         \
  X(1, pa_context_disconnect)                                                                      \
  X(2, pa_context_get_sink_info_by_index) X(3, pa_context_get_sink_info_list)                      \
      X(4, pa_context_get_source_info_by_index) X(5, pa_context_get_source_info_list)              \
          X(6, pa_context_get_state) X(7, pa_context_new) X(8, pa_context_set_sink_mute_by_index)  \
              X(9, pa_context_set_sink_volume_by_index) X(10, pa_context_set_source_mute_by_index) \
                  X(11, pa_context_set_source_volume_by_index) X(12, pa_context_unref)             \
                      X(13, pa_mainloop_dispatch) X(14, pa_mainloop_free)                          \
                          X(15, pa_mainloop_get_api) X(16, pa_mainloop_iterate)                    \
                              X(17, pa_mainloop_new) X(18, pa_mainloop_poll)                       \
                                  X(19, pa_mainloop_prepare) X(20, pa_operation_cancel)            \
                                      X(21, pa_operation_get_state) X(22, pa_operation_unref)      \
                                          X(23, pa_sample_spec_valid) X(24, pa_simple_drain)       \
                                              X(25, pa_simple_free) X(26, pa_simple_get_latency)   \
                                                  X(27, pa_simple_new) X(28, pa_simple_read)       \
                                                      X(29, pa_simple_write) X(30, pa_strerror)

#define LAZY_PULSE_NAME(index, name) #name,
#define LAZY_PULSE_ENTRY(index, name)       \
  ".globl " #name                           \
  "\n"                                      \
  ".type " #name ", @function\n" #name      \
  ":\n"                                     \
  "  jmp *vorel_lazy_pulse_slots+8*" #index \
  "(%rip)\n"                                \
  ".size " #name ", .-" #name               \
  "\n"                                      \
  "vorel_lazy_pulse_first_" #index          \
  ":\n"                                     \
  "  movl $" #index                         \
  ", %r11d\n"                               \
  "  jmp vorel_lazy_pulse_resolve\n"
#define LAZY_PULSE_SLOT(index, name) "  .quad vorel_lazy_pulse_first_" #index "\n"

// r11 carries the entry's index (it carries no argument). On arrival the
// stack is as the caller left it for the real function (rsp = 8 mod 16);
// eight pushes after rbp and 128 bytes keep it 16-aligned for the call.
asm(".text\n" LAZY_PULSE_FUNCTIONS(LAZY_PULSE_ENTRY)
    ".type vorel_lazy_pulse_resolve, @function\n"
    "vorel_lazy_pulse_resolve:\n"
    "  pushq %rbp\n"
    "  movq %rsp, %rbp\n"
    "  pushq %rdi\n"
    "  pushq %rsi\n"
    "  pushq %rdx\n"
    "  pushq %rcx\n"
    "  pushq %r8\n"
    "  pushq %r9\n"
    "  pushq %rax\n"
    "  pushq %r11\n"
    "  subq $128, %rsp\n"
    "  movdqu %xmm0, 0(%rsp)\n"
    "  movdqu %xmm1, 16(%rsp)\n"
    "  movdqu %xmm2, 32(%rsp)\n"
    "  movdqu %xmm3, 48(%rsp)\n"
    "  movdqu %xmm4, 64(%rsp)\n"
    "  movdqu %xmm5, 80(%rsp)\n"
    "  movdqu %xmm6, 96(%rsp)\n"
    "  movdqu %xmm7, 112(%rsp)\n"
    "  call vorel_lazy_pulse_load\n"
    "  movdqu 0(%rsp), %xmm0\n"
    "  movdqu 16(%rsp), %xmm1\n"
    "  movdqu 32(%rsp), %xmm2\n"
    "  movdqu 48(%rsp), %xmm3\n"
    "  movdqu 64(%rsp), %xmm4\n"
    "  movdqu 80(%rsp), %xmm5\n"
    "  movdqu 96(%rsp), %xmm6\n"
    "  movdqu 112(%rsp), %xmm7\n"
    "  addq $128, %rsp\n"
    "  popq %r11\n"
    "  popq %rax\n"
    "  popq %r9\n"
    "  popq %r8\n"
    "  popq %rcx\n"
    "  popq %rdx\n"
    "  popq %rsi\n"
    "  popq %rdi\n"
    "  popq %rbp\n"
    "  leaq vorel_lazy_pulse_slots(%rip), %r10\n"
    "  jmp *(%r10,%r11,8)\n"
    ".size vorel_lazy_pulse_resolve, .-vorel_lazy_pulse_resolve\n"
    ".data\n"
    ".balign 8\n"
    ".globl vorel_lazy_pulse_slots\n"
    ".hidden vorel_lazy_pulse_slots\n"
    "vorel_lazy_pulse_slots:\n" LAZY_PULSE_FUNCTIONS(LAZY_PULSE_SLOT) ".text\n");

extern "C" {
extern void* vorel_lazy_pulse_slots[];
void vorel_lazy_pulse_load();
}

namespace {

constexpr const char* kLazyPulseNames[] = {LAZY_PULSE_FUNCTIONS(LAZY_PULSE_NAME)};

// libpulse-simple needs libpulse: one handle reaches both.
constexpr const char* kPulseSimpleSoName = "libpulse-simple.so.0";

// Without the library no PulseAudio call can go on: the program ends with
// the reason in the log and on standard error, as the dynamic loader ended
// it at start before the calls were made lazy.
[[noreturn]] void LazyPulseFail(const std::string& aWhy) {
  const std::string text = "PulseAudio cannot be loaded: " + aWhy;
  vorel::AddLog(vorel::lolError, text);
  const std::string line = text + "\n";
  [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
  std::abort();
}

void LazyPulseFill() {
  void* lib = ::dlopen(kPulseSimpleSoName, RTLD_NOW | RTLD_LOCAL);
  if (!lib) LazyPulseFail(::dlerror());
  int i = 0;
  for (const char* name : kLazyPulseNames) {
    // The version the program was built against.
    void* fn = ::dlvsym(lib, name, "PULSE_0");
    if (!fn) LazyPulseFail(std::string(kPulseSimpleSoName) + " lacks " + name);
    std::atomic_ref<void*>(vorel_lazy_pulse_slots[i++]).store(fn, std::memory_order_release);
  }
}

}  // namespace

extern "C" void vorel_lazy_pulse_load() {
  static std::once_flag once;
  std::call_once(once, LazyPulseFill);
}
