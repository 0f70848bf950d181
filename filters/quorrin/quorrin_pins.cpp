// The MP3 parser filter's pins: the pull pin and input pin that feed the
// stream parser, and the output pin that delivers frames and answers seeks.
#include "quorrin_filter.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace quorrin_filter {

// --- Pull pin -------------------------------------------------------------

HRESULT ParserPull::Receive(IMediaSample *sample) { return m_filter->ReceiveInput(sample); }
HRESULT ParserPull::EndOfStream()
{
  m_filter->InputEndOfStream();
  return S_OK;
}
void ParserPull::OnError(HRESULT hr) { m_filter->NotifyEvent(EC_ERRORABORT, hr, 0); }
HRESULT ParserPull::BeginFlush()
{
  m_filter->InputBeginFlush();
  return S_OK;
}
HRESULT ParserPull::EndFlush()
{
  m_filter->InputEndFlush();
  return S_OK;
}

// --- Input pin ------------------------------------------------------------

CParserInputPin::CParserInputPin(CMp3Parser *f, CCritSec *lock, HRESULT *phr)
  : CBaseInputPin("CParserInputPin", f, lock, phr, u"Input"), m_pull(f), m_parser(f)
{
}

HRESULT CParserInputPin::CheckMediaType(const CMediaType *pmt)
{
  if (pmt->majortype != MEDIATYPE_Stream) return S_FALSE;
  if (pmt->subtype == MEDIASUBTYPE_MPEG1Audio || pmt->subtype == MEDIASUBTYPE_MPEG1Payload ||
      pmt->subtype == MEDIASUBTYPE_MPEG2_AUDIO)
    return S_OK;
  return S_FALSE;
}

HRESULT CParserInputPin::CheckConnect(IPin *pin)
{
  HRESULT hr = CBaseInputPin::CheckConnect(pin);
  return FAILED(hr) ? hr : PinOffersAsyncReader(pin);
}

HRESULT CParserInputPin::CompleteConnect(IPin *pin)
{
  HRESULT hr = CBaseInputPin::CompleteConnect(pin);
  if (FAILED(hr)) return hr;
  return m_parser->OpenInput(pin);
}

HRESULT CParserInputPin::BreakConnect()
{
  m_parser->CloseInput();
  return CBaseInputPin::BreakConnect();
}

// --- Output pin -----------------------------------------------------------

COutputPin::COutputPin(CMp3Parser *f, CCritSec *lock, HRESULT *phr, const CMediaType &mt)
  : CBaseOutputPin("COutputPin", f, lock, phr, u"Output"), m_parser(f), m_type(mt)
{
  if (!m_type.IsValid() && phr) *phr = E_OUTOFMEMORY;
}

// The stream's own type, or the same with another MPEG audio rate: the
// rate a graph that plays every frame at one rate asks the decoder for (a
// joined stream's frames change their rate), so that the frames at that
// rate are decoded as they are, whatever the rate of the first.
HRESULT COutputPin::CheckMediaType(const CMediaType *pmt)
{
  if (*pmt == m_type) return S_OK;
  CMediaType at(m_type);
  if (!at.IsValid() || at.FormatLength() < sizeof(WAVEFORMATEX) || !pmt->Format() ||
      pmt->FormatLength() != at.FormatLength())
    return S_FALSE;
  WAVEFORMATEX asked, own;
  std::memcpy(&asked, pmt->Format(), sizeof asked);
  std::memcpy(&own, at.Format(), sizeof own);
  static const DWORD kMpegRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  if (std::find(std::begin(kMpegRates), std::end(kMpegRates), asked.nSamplesPerSec) == std::end(kMpegRates))
    return S_FALSE;
  own.nSamplesPerSec = asked.nSamplesPerSec;
  std::memcpy(at.Format(), &own, sizeof own);
  return *pmt == at ? S_OK : S_FALSE;
}

// The rate the decoder gives the samples at, as the connection names it
// (0: not connected).
int COutputPin::DecodedRate() const
{
  const CMediaType &mt = CurrentMediaType();
  if (!IsConnected() || !mt.Format() || mt.FormatLength() < sizeof(WAVEFORMATEX)) return 0;
  WAVEFORMATEX w;
  std::memcpy(&w, mt.Format(), sizeof w);
  return int(w.nSamplesPerSec);
}

HRESULT COutputPin::DecideAllocator(IMemInputPin *pin, IMemAllocator **alloc)
{
  // Frames are samples over the input memory; the allocator only tells the
  // peer that what it gets is read-only.
  *alloc = nullptr;
  HRESULT hr = CreateMemAllocator(alloc);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES req{1, 8192, 1, 0}, act{};
  hr = (*alloc)->SetProperties(&req, &act);
  if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*alloc, TRUE);
  if (FAILED(hr)) {
    (*alloc)->Release();
    *alloc = nullptr;
  }
  return hr;
}

HRESULT COutputPin::Active()
{
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  delete m_queue;
  hr = S_OK;
  m_queue = new (std::nothrow) COutputQueue(m_Connected, &hr, FALSE, TRUE, kBatch, TRUE, kBatch);
  if (!m_queue) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete m_queue;
    m_queue = nullptr;
    return hr;
  }
  m_newSegment = true;
  return S_OK;
}

HRESULT COutputPin::Inactive()
{
  delete m_queue;  // joins its thread
  m_queue = nullptr;
  return CBaseOutputPin::Inactive();
}

HRESULT COutputPin::DeliverFrame(IMediaSample *in, const BYTE *data, LONG length, REFERENCE_TIME time)
{
  if (!IsConnected() || !m_queue) return S_FALSE;
  auto *s = new (std::nothrow) FrameSample(in, data, length);
  if (!s) return E_OUTOFMEMORY;
  s->AddRef();
  REFERENCE_TIME start = REFERENCE_TIME(double(time) / m_parser->m_segRate), stop = start + 1;
  s->SetTime(&start, &stop);
  s->SetSyncPoint(TRUE);
  if (m_newSegment) {
    m_queue->NewSegment(m_parser->m_segStart, m_parser->m_segStop, m_parser->m_segRate);
    s->SetDiscontinuity(TRUE);
    m_newSegment = false;
  }
  return m_queue->Receive(s);
}

HRESULT COutputPin::GetCapabilities(DWORD *caps)
{
  if (!caps) return E_POINTER;
  m_parser->RefreshSeekable();
  CAutoLock l(m_parser->m_lock);
  *caps = m_parser->m_caps;
  return S_OK;
}

HRESULT COutputPin::CheckCapabilities(DWORD *caps)
{
  if (!caps) return E_POINTER;
  DWORD have;
  GetCapabilities(&have);
  DWORD asked = *caps;
  *caps &= have;
  if (*caps == asked) return S_OK;
  return *caps ? S_FALSE : E_FAIL;
}

HRESULT COutputPin::IsFormatSupported(const GUID *f)
{
  if (!f) return E_POINTER;
  return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT COutputPin::QueryPreferredFormat(GUID *f)
{
  if (!f) return E_POINTER;
  *f = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT COutputPin::SetTimeFormat(const GUID *f)
{
  if (!f) return E_POINTER;
  return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT COutputPin::GetDuration(LONGLONG *d)
{
  if (!d) return E_POINTER;
  if (!m_parser->RefreshSeekable()) return E_FAIL;
  CAutoLock l(m_parser->m_lock);
  *d = m_parser->m_duration;
  return S_OK;
}

HRESULT COutputPin::GetStopPosition(LONGLONG *s)
{
  if (!s) return E_POINTER;
  if (!m_parser->RefreshSeekable()) return E_FAIL;
  CAutoLock l(m_parser->m_lock);
  *s = m_parser->m_stop;
  return S_OK;
}

HRESULT COutputPin::ConvertTimeFormat(LONGLONG *target, const GUID *tf, LONGLONG source, const GUID *sf)
{
  if (!target) return E_POINTER;
  if ((tf && *tf != TIME_FORMAT_MEDIA_TIME) || (sf && *sf != TIME_FORMAT_MEDIA_TIME)) return E_INVALIDARG;
  *target = source;
  return S_OK;
}

HRESULT COutputPin::SetPositions(LONGLONG *current, DWORD cf, LONGLONG *stop, DWORD sf)
{
  if (!m_parser->RefreshSeekable()) return E_FAIL;
  DWORD cpos = cf & AM_SEEKING_PositioningBitsMask;
  if (cf && cpos != AM_SEEKING_AbsolutePositioning && cpos != AM_SEEKING_RelativePositioning) return E_INVALIDARG;
  if (sf & ~DWORD(AM_SEEKING_PositioningBitsMask)) return E_INVALIDARG;
  if ((cf && !current) || (sf && !stop)) return E_POINTER;
  bool moved = false;
  {
    CAutoLock l(m_parser->m_lock);
    REFERENCE_TIME now = m_parser->m_position;
    if (cpos) {
      now = cpos == AM_SEEKING_AbsolutePositioning ? *current : now + *current;
      moved = now != m_parser->m_position;
      m_parser->m_position = now;
    }
    if (sf == AM_SEEKING_AbsolutePositioning)
      m_parser->m_stop = *stop;
    else if (sf == AM_SEEKING_RelativePositioning)
      m_parser->m_stop += *stop;
    else if (sf == AM_SEEKING_IncrementalPositioning)
      m_parser->m_stop = now + *stop;
  }
  return moved ? m_parser->ReSeek() : S_OK;
}

HRESULT COutputPin::GetPositions(LONGLONG *current, LONGLONG *stop)
{
  bool seekable = m_parser->RefreshSeekable();
  CAutoLock l(m_parser->m_lock);
  if (current) *current = m_parser->m_position;
  if (stop && seekable) *stop = m_parser->m_stop;
  return S_OK;
}

HRESULT COutputPin::GetAvailable(LONGLONG *earliest, LONGLONG *latest)
{
  if (earliest) *earliest = 0;
  if (latest) {
    CAutoLock l(m_parser->m_lock);
    *latest = m_parser->m_duration;
  }
  return S_OK;
}

HRESULT COutputPin::SetRate(double rate)
{
  if (!(rate > 0)) return E_INVALIDARG;
  {
    CAutoLock l(m_parser->m_lock);
    m_parser->m_rate = rate;
  }
  return m_parser->ReSeek();
}

HRESULT COutputPin::GetRate(double *rate)
{
  if (!rate) return E_POINTER;
  CAutoLock l(m_parser->m_lock);
  *rate = m_parser->m_rate;
  return S_OK;
}

}  // namespace quorrin_filter
