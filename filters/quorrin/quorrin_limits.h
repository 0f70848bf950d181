/* Bounds of the MP3 parser. */
#ifndef TARVO_QUORRIN_LIMITS_H
#define TARVO_QUORRIN_LIMITS_H

/* Bytes read at the start of the stream, and the window scanned for three
 * consecutive frames behind the wrappers and tags. */
#define QUORRIN_SCAN_BYTES 65536

/* The reads of the walk that finds a seek's frame: large and in order, so
 * that the kernel's readahead keeps ahead of it. */
#define QUORRIN_WALK_READ 65536

/* Frames between the marks a walk leaves for later seeks (a seek walks
 * at most two spacings: 369 KB at the largest frames), and the files whose
 * marks are kept (34 KB for two hours of 128 kbit/s). */
#define QUORRIN_MARK_FRAMES 128
#define QUORRIN_MARKED_FILES 64

/* The end of a stream searched for frames counted back from a trusted
 * frame count. */
#define QUORRIN_TAIL_BYTES (512 * 1024)

/* Frames in a row, each at its predecessor's length, that make a place
 * found in the middle of a stream sure. */
#define QUORRIN_SYNC_FRAMES 4

/* How far a header's frame count may time the stream from the listed
 * duration (100 ns units), which is rounded to the millisecond. */
#define QUORRIN_DECLARED_SLACK 10000

/* Unsynchronised bytes that delivery passes over before it gives up. */
#define QUORRIN_MAX_UNSYNCED 65536

/* The longest "fmt " chunk a RIFF wrapper may carry, and the least that is
 * handed out (a WAVEFORMATEX). */
#define QUORRIN_RIFF_FMT_MIN 16
#define QUORRIN_RIFF_FMT_MAX 40
#define QUORRIN_WAVEFORMATEX_BYTES 18

/* Bytes of a trailing ID3v1 tag. */
#define QUORRIN_ID3V1_BYTES 128

#endif
