/* Finding where to read an MP3 stream of known length from, so that the
 * frame that plays at a time decodes exactly as in the whole stream, at the
 * cost of a few reads.
 *
 * The invariants every seek keeps, whichever way it finds its frame:
 *  - the frame found is the one that plays at the time on the frame timeline
 *    of the whole stream: frames counted from the first audio frame (the
 *    header frame plays nothing) by the rule of walk_next, each lasting its
 *    own samples at its own rate;
 *  - reading starts MP3_PREROLL_FRAMES frames before it (or at the first
 *    audio frame), so that the decoder's bit reservoir, overlap and
 *    filterbank are whole when it reaches the frame, and the start of that
 *    first frame read is known on the same timeline; or a few frames
 *    earlier, on a frame that starts on a sample of the decoded rate, so
 *    that a resampler started there is in the whole stream's phase (the
 *    whole stream's starts with each run of frames of one rate, and a run
 *    that starts on such a sample keeps that phase on every frame that
 *    does);
 *  - a file walked once is never walked again while the process runs: its
 *    frame marks stay cached by the file's identity; a later seek walks at
 *    most two marks' spacing of frames. */
#ifndef TARVO_QUORRIN_MP3_SEEK_H
#define TARVO_QUORRIN_MP3_SEEK_H

#include "mp3_stream.h"

#include <cstdint>

/* Ticks of 1/14112000 s: a frame of every MPEG audio rate lasts a whole
 * number of them, so that times summed over frames of mixed rates are
 * exact. */
constexpr int64_t MP3_TICKS_PER_SECOND = 14112000;

/* Frames decoded before the one asked for: the longest reach of the bit
 * reservoir (511 bytes, 9 frames of 32 kbit/s at 48 kHz) and the two frames
 * whose overlap and filterbank state the frame takes on. */
constexpr int MP3_PREROLL_FRAMES = 12;

/* The stream as its opening found it. */
struct Mp3Layout {
  int64_t first;          /* the first audio frame, past the header frame */
  int64_t end;            /* the end of the audio, before a trailing tag */
  uint32_t first_header;  /* of the first audio frame */
  /* Audio frames, by a header whose byte count is the stream's own and
   * whose frame count the listing confirms; -1 when there is none. */
  int64_t frames;
  /* That header describes frames of one size but for padding. */
  bool constant;
  /* The rate the decoder gives the samples at: a frame of another rate is
   * resampled, and reading starts where its sample lies on that rate's
   * timeline, as the whole stream's resampler has it there. */
  int decoded_rate;
};

/* A frame: where it starts, and when, in ticks. */
struct Mp3Mark {
  int64_t pos;
  int64_t ticks;
};

/* Where to read from for the frame that plays at ticks (past the end: the
 * end), with id NULL when the file cannot be told apart (no cache).  false
 * only when a read fails. */
bool mp3_seek_point(Mp3Source *src, const Mp3Layout &layout, const Mp3FileId *id, int64_t ticks, Mp3Mark *out);

/* Ticks that a frame lasts. */
int64_t mp3_frame_ticks(const Mp3FrameHeader &fh);

#endif
