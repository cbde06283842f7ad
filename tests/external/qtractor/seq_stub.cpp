// Preloaded into Qtractor where the machine has no ALSA sequencer
// (/dev/snd): every call that would touch the device succeeds on a handle
// of our own, so the MIDI engine opens and the session engine starts. No
// MIDI flows. No ALSA headers: the handle is opaque to the host, and the
// calls that only fill ALSA's own records stay the library's.
#include <cerrno>

#include <poll.h>
#include <unistd.h>

#define SEQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int gHandle;
int gQuiet[2] = {-1, -1}; // a pipe nobody writes to: the input thread's poll times out
int gNextPort;
} // namespace

SEQ_EXPORT int snd_seq_open(void** handle, const char*, int, int)
{
    if (gQuiet[0] < 0 && pipe(gQuiet) != 0) return -ENOMEM;
    *handle = &gHandle;
    return 0;
}
SEQ_EXPORT int snd_seq_client_id(void*) { return 128; }
SEQ_EXPORT int snd_seq_create_simple_port(void*, const char*, unsigned, unsigned) { return gNextPort++; }
SEQ_EXPORT int snd_seq_alloc_queue(void*) { return 0; }
SEQ_EXPORT int snd_seq_poll_descriptors_count(void*, short) { return 1; }
SEQ_EXPORT int snd_seq_poll_descriptors(void*, struct pollfd* fds, unsigned int space, short events)
{
    if (space < 1) return 0;
    fds[0].fd = gQuiet[0];
    fds[0].events = events;
    fds[0].revents = 0;
    return 1;
}
SEQ_EXPORT int snd_seq_event_input(void*, void** event)
{
    *event = nullptr;
    return -EAGAIN;
}
SEQ_EXPORT int snd_seq_event_input_pending(void*, int) { return 0; }
// No other clients or ports to list.
SEQ_EXPORT int snd_seq_query_next_client(void*, void*) { return -ENOENT; }
SEQ_EXPORT int snd_seq_query_next_port(void*, void*) { return -ENOENT; }
SEQ_EXPORT int snd_seq_query_port_subscribers(void*, void*) { return -ENOENT; }
SEQ_EXPORT int snd_seq_get_any_client_info(void*, int, void*) { return -ENOENT; }
SEQ_EXPORT int snd_seq_get_any_port_info(void*, int, int, void*) { return -ENOENT; }

// Calls that only need to succeed; the arguments after the handle are not
// looked at.
#define SEQ_OK(name) \
    SEQ_EXPORT int name(void*) { return 0; }
SEQ_OK(snd_seq_close)
SEQ_OK(snd_seq_set_client_name)
SEQ_OK(snd_seq_delete_simple_port)
SEQ_OK(snd_seq_free_queue)
SEQ_OK(snd_seq_control_queue)
SEQ_OK(snd_seq_drain_output)
SEQ_OK(snd_seq_drop_input)
SEQ_OK(snd_seq_drop_output)
SEQ_OK(snd_seq_event_output)
SEQ_OK(snd_seq_event_output_direct)
SEQ_OK(snd_seq_get_port_info)
SEQ_OK(snd_seq_set_port_info)
SEQ_OK(snd_seq_get_queue_status)
SEQ_OK(snd_seq_get_queue_tempo)
SEQ_OK(snd_seq_set_queue_tempo)
SEQ_OK(snd_seq_set_queue_timer)
SEQ_OK(snd_seq_remove_events)
SEQ_OK(snd_seq_subscribe_port)
SEQ_OK(snd_seq_unsubscribe_port)
SEQ_OK(snd_seq_free_event)
