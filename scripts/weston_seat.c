/* A weston module that gives a compositor without input devices (the
 * headless backend) one seat, "default", with a pointer and a keyboard, as a
 * desktop's compositor has: scripts/wayland_check.py loads it for its runs
 * "with a seat". Nothing ever moves the pointer or presses a key; the seat is
 * there so that clients bind it and the seat-dependent protocols (text input
 * among them) work as on a desktop.
 *
 *   gcc -shared -fPIC weston_seat.c -o weston_seat.so \
 *       $(pkg-config --cflags libweston-10)
 *   weston --backend=headless-backend.so --modules=$PWD/weston_seat.so
 */
#include <stdlib.h>

#include <libweston/libweston.h>

/* Exported by libweston for its backends; their header is not installed. */
void weston_seat_init(struct weston_seat* seat, struct weston_compositor* ec,
                      const char* seat_name);
int weston_seat_init_pointer(struct weston_seat* seat);
int weston_seat_init_keyboard(struct weston_seat* seat, struct xkb_keymap* keymap);

WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* argc, char* argv[]) {
  (void)argc;
  (void)argv;
  /* Lives as long as the compositor. */
  struct weston_seat* seat = calloc(1, sizeof *seat);
  if (!seat) return -1;
  weston_seat_init(seat, compositor, "default");
  if (weston_seat_init_pointer(seat) < 0) return -1;
  /* NULL: the compositor's keymap (its default, "us"). */
  return weston_seat_init_keyboard(seat, NULL) < 0 ? -1 : 0;
}
