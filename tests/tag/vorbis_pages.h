// Ogg Vorbis streams encoded in the tests by libvorbisenc, as page bytes
// that a test can cut, re-number and join into chains.
#pragma once

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vorbis_pages {

struct encoding {
  std::vector<std::string> comments;
  bool no_nominal_bitrate = false;
  double seconds = 1;
  int serial = 1234;
  // Added to the audio pages' granule positions: a stream saved from
  // mid-way, as from an internet radio.
  int64_t saved_from = 0;
  int rate = 44100, channels = 1;
  int packets_per_page = 1;
  double hz = 420;  // of the tone
  long bitrate = 64000;  // average; 0 for variable at a low quality
};

inline ogg_page page_of(std::string *page)
{
  auto *b = reinterpret_cast<unsigned char *>(page->data());
  return ogg_page{b, long(27 + b[26]), b + 27 + b[26], long(page->size()) - long(27 + b[26])};
}

inline int64_t granule(std::string page)
{
  ogg_page og = page_of(&page);
  return ogg_page_granulepos(&og);
}

// The page's granule position and serial number set, its checksum made good.
inline void page_set(std::string *page, int64_t granule, uint32_t serial)
{
  auto *b = reinterpret_cast<unsigned char *>(page->data());
  for (int i = 0; i < 8; i++) b[6 + i] = uint8_t(uint64_t(granule) >> (8 * i));
  for (int i = 0; i < 4; i++) b[14 + i] = uint8_t(serial >> (8 * i));
  ogg_page og = page_of(page);
  ogg_page_checksum_set(&og);
}

// The page's granule position moved by `by`, its checksum set again.
inline void shift_granule(std::string *page, int64_t by)
{
  ogg_page og = page_of(page);
  page_set(page, ogg_page_granulepos(&og) + by, uint32_t(ogg_page_serialno(&og)));
}

inline std::string page_bytes(const ogg_page &og)
{
  return std::string(reinterpret_cast<const char *>(og.header), size_t(og.header_len)) +
         std::string(reinterpret_cast<const char *>(og.body), size_t(og.body_len));
}

inline std::string join(const std::vector<std::string> &pages)
{
  std::string r;
  for (const std::string &p : pages) r += p;
  return r;
}

// The pages of a tone, the two header pages first.
inline std::vector<std::string> encode(const encoding &e)
{
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_dsp_state vd;
  vorbis_block vb;
  ogg_stream_state os;
  vorbis_info_init(&vi);
  if (e.bitrate) vorbis_encode_init(&vi, e.channels, e.rate, -1, e.bitrate, -1);
  else vorbis_encode_init_vbr(&vi, e.channels, e.rate, 0.1f);
  vorbis_comment_init(&vc);
  for (const std::string &c : e.comments) vorbis_comment_add(&vc, c.c_str());
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_init(&os, e.serial);
  ogg_packet id, comm, code;
  vorbis_analysis_headerout(&vd, &vc, &id, &comm, &code);
  // bitrate_nominal lies at byte 20 of the identification header.
  std::string id_bytes(reinterpret_cast<char *>(id.packet), size_t(id.bytes));
  if (e.no_nominal_bitrate) id_bytes.replace(20, 4, 4, '\0');
  id.packet = reinterpret_cast<unsigned char *>(id_bytes.data());
  for (ogg_packet *p : {&id, &comm, &code}) ogg_stream_packetin(&os, p);
  std::vector<std::string> pages;
  ogg_page og;
  while (ogg_stream_flush(&os, &og)) pages.push_back(page_bytes(og));
  size_t headers = pages.size();
  long total = long(e.seconds * e.rate), done = 0;
  int queued = 0;
  while (true) {
    long n = std::min(4096L, total - done);
    float **buf = vorbis_analysis_buffer(&vd, int(n));
    for (int c = 0; c < e.channels; c++)
      for (long i = 0; i < n; i++) buf[c][i] = float(0.3 * std::sin((done + i) * e.hz * (c + 1) * 6.283 / e.rate));
    vorbis_analysis_wrote(&vd, int(n));
    done += n;
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        if (++queued % e.packets_per_page) continue;
        while (ogg_stream_flush(&os, &og)) pages.push_back(page_bytes(og));
      }
    }
    if (n == 0) break;
  }
  while (ogg_stream_flush(&os, &og)) pages.push_back(page_bytes(og));
  for (size_t i = headers; e.saved_from && i < pages.size(); i++) shift_granule(&pages[i], e.saved_from);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return pages;
}

}  // namespace vorbis_pages
