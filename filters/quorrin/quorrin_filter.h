// The MP3 parser filter's classes: the frame sample, the pull and input
// pins, the output pin with its seeking, and the filter they serve.
#ifndef TARVO_FILTERS_QUORRIN_QUORRIN_FILTER_H
#define TARVO_FILTERS_QUORRIN_QUORRIN_FILTER_H

#include <quorrin/quorrin.h>
#include <tarvo_dshow/base_filter.h>
#include <tarvo_dshow/base_stream.h>

#include "mp3_stream.h"
#include "seqalloc.h"

#include <memory>
#include <new>
#include <vector>

namespace quorrin_filter {

constexpr DWORD kAllCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                           AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
constexpr REFERENCE_TIME kUnsetTime = 0x3FFFFFFFFFFFFFFF;
constexpr LONG kBatch = 50;

class CMp3Parser;

// A frame handed downstream: it lies over the input buffer and keeps the
// input sample that holds its first byte until it is let go.
class FrameSample final : public CMediaSample {
 public:
  FrameSample(IMediaSample *in, const BYTE *data, LONG length)
    : CMediaSample("Mp3 frame", nullptr, nullptr, const_cast<BYTE *>(data), length), m_in(in)
  {
    if (m_in) m_in->AddRef();
  }
  ~FrameSample() override
  {
    if (m_in) m_in->Release();
  }

 private:
  IMediaSample *m_in;
};

class ParserPull final : public CPullPin {
 public:
  explicit ParserPull(CMp3Parser *f) : m_filter(f) {}
  ~ParserPull() override { Disconnect(); }
  HRESULT Receive(IMediaSample *sample) override;
  HRESULT EndOfStream() override;
  void OnError(HRESULT hr) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  CMp3Parser *m_filter;
};

class CParserInputPin final : public CBaseInputPin {
 public:
  CParserInputPin(CMp3Parser *f, CCritSec *lock, HRESULT *phr);
  HRESULT CheckMediaType(const CMediaType *pmt) override;
  HRESULT CheckConnect(IPin *pin) override;
  HRESULT CompleteConnect(IPin *pin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override { return m_pull.Active(); }
  HRESULT Inactive() override
  {
    m_pull.Inactive();
    return CBaseInputPin::Inactive();
  }
  ParserPull m_pull;

 private:
  CMp3Parser *m_parser;
};

class COutputPin final : public CBaseOutputPin, public IMediaSeeking {
 public:
  COutputPin(CMp3Parser *f, CCritSec *lock, HRESULT *phr, const CMediaType &mt);
  ~COutputPin() override { delete m_queue; }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override
  {
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT CheckMediaType(const CMediaType *pmt) override;
  HRESULT GetMediaType(int i, CMediaType *pmt) override
  {
    if (i < 0) return E_INVALIDARG;
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_type;
    return pmt->IsValid() ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT DecideAllocator(IMemInputPin *pin, IMemAllocator **alloc) override;
  HRESULT DecideBufferSize(IMemAllocator *, ALLOCATOR_PROPERTIES *) override { return S_OK; }
  HRESULT Active() override;
  HRESULT Inactive() override;

  HRESULT DeliverFrame(IMediaSample *in, const BYTE *data, LONG length, REFERENCE_TIME time);
  void MarkSegment() { m_newSegment = true; }
  int DecodedRate() const;

  // IMediaSeeking, answered by the filter.
  HRESULT GetCapabilities(DWORD *caps) override;
  HRESULT CheckCapabilities(DWORD *caps) override;
  HRESULT IsFormatSupported(const GUID *f) override;
  HRESULT QueryPreferredFormat(GUID *f) override;
  HRESULT GetTimeFormat(GUID *f) override { return QueryPreferredFormat(f); }
  HRESULT IsUsingTimeFormat(const GUID *f) override { return IsFormatSupported(f); }
  HRESULT SetTimeFormat(const GUID *f) override;
  HRESULT GetDuration(LONGLONG *d) override;
  HRESULT GetStopPosition(LONGLONG *s) override;
  HRESULT GetCurrentPosition(LONGLONG *) override { return E_NOTIMPL; }
  HRESULT ConvertTimeFormat(LONGLONG *target, const GUID *tf, LONGLONG source, const GUID *sf) override;
  HRESULT SetPositions(LONGLONG *current, DWORD cf, LONGLONG *stop, DWORD sf) override;
  HRESULT GetPositions(LONGLONG *current, LONGLONG *stop) override;
  HRESULT GetAvailable(LONGLONG *earliest, LONGLONG *latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double *rate) override;
  HRESULT GetPreroll(LONGLONG *p) override
  {
    if (!p) return E_POINTER;
    *p = 0;
    return S_OK;
  }

  COutputQueue *m_queue = nullptr;

 private:
  CMp3Parser *m_parser;
  CMediaType m_type;
  bool m_newSegment = true;
};

// The parser's reads go straight to the upstream reader.
class ReaderSource final : public Mp3Source {
 public:
  explicit ReaderSource(IAsyncReader *r) : m_r(r) {}
  HRESULT Read(LONGLONG pos, LONG len, BYTE *buf) override { return m_r->SyncRead(pos, len, buf); }
  HRESULT Length(LONGLONG *total, LONGLONG *avail) override { return m_r->Length(total, avail); }

 private:
  IAsyncReader *m_r;
};

class CMp3Parser final : public CBaseFilter, public IMp3ParserControl, public Mp3StreamSink {
 public:
  CMp3Parser(LPUNKNOWN outer, HRESULT *phr);
  ~CMp3Parser() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override
  {
    if (riid == IID_IMp3ParserControl) return GetInterface(static_cast<IMp3ParserControl *>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  static CUnknown *CreateInstance(LPUNKNOWN outer, HRESULT *phr)
  {
    auto *f = new (std::nothrow) CMp3Parser(outer, phr);
    if (!f) *phr = E_OUTOFMEMORY;
    return f;
  }

  int GetPinCount() override { return m_out ? 2 : 1; }
  CBasePin *GetPin(int n) override
  {
    if (n == 0) return &m_in;
    return n == 1 ? m_out.get() : nullptr;
  }
  HRESULT Stop() override;
  HRESULT Pause() override;

  HRESULT SetDeclaredDuration(LONGLONG *d) override
  {
    if (!d) return E_INVALIDARG;
    m_declared = *d;
    return S_OK;
  }
  HRESULT GetDeclaredDuration(LONGLONG *d) override
  {
    if (!d) return E_INVALIDARG;
    *d = m_declared;
    return S_OK;
  }

  HRESULT CreateOutputPin(const BYTE *format, ULONG length) override;
  HRESULT DeliverFrame(const BYTE *data, LONG length, REFERENCE_TIME time) override;

  HRESULT OpenInput(IPin *pin);
  static bool FileOf(IPin *pin, Mp3FileId *id);
  void CloseInput();
  HRESULT ReceiveInput(IMediaSample *sample);
  void InputEndOfStream();
  void InputBeginFlush();
  void InputEndFlush();
  bool RefreshSeekable();
  HRESULT ReSeek();

  CCritSec m_lock, m_receiveLock, m_pinLock, m_seekLock;
  CParserInputPin m_in;
  std::unique_ptr<COutputPin> m_out;
  // Output pins removed from the filter: a pin's references count on the
  // filter, so whoever still holds one (a graph tearing down, a client)
  // must find it there until the filter goes.
  std::vector<std::unique_ptr<COutputPin>> m_retired;
  void RetireOutputPin()
  {
    if (m_out) m_retired.push_back(std::move(m_out));
  }
  std::unique_ptr<Mp3StreamParser> m_stream;
  CSequentialAllocator *m_alloc = nullptr;
  // The segment the frames belong to, as streaming last started; taken
  // under the receive lock, read by the worker under it.
  REFERENCE_TIME m_segStart = 0, m_segStop = kUnsetTime;
  double m_segRate = 1.0;
  REFERENCE_TIME m_duration = kUnsetTime, m_position = 0, m_stop = kUnsetTime;
  double m_rate = 1.0;
  DWORD m_caps = kAllCaps;
  LONGLONG m_declared = -1;
};

}  // namespace quorrin_filter

#endif
