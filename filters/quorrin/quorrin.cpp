// The MP3 parser filter: a pull input pin over the sequential allocator, the
// stream parser, and one output pin that hands each frame downstream
// without copying it, with seeking and the declared-duration control.
#include "quorrin_filter.h"

#include <tarvo_com/com_wave.h>
#include <tarvo_util/sys_file.h>

namespace quorrin_filter {

// --- Filter ---------------------------------------------------------------

CMp3Parser::CMp3Parser(LPUNKNOWN outer, HRESULT *phr)
  : CBaseFilter("CMp3Parser", outer, &m_lock, CLSID_Mp3Parser), m_in(this, &m_lock, phr)
{
}

CMp3Parser::~CMp3Parser()
{
  m_in.m_pull.Disconnect();
  CloseInput();
}

HRESULT CMp3Parser::OpenInput(IPin *pin)
{
  HRESULT hr = S_OK;
  if (!m_alloc) {
    m_alloc = new (std::nothrow) CSequentialAllocator(nullptr, &hr);
    if (!m_alloc) return E_OUTOFMEMORY;
    m_alloc->NonDelegatingAddRef();
  }
  IMemAllocator *alloc = nullptr;
  m_alloc->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void **>(&alloc));
  hr = m_in.m_pull.Connect(pin, alloc, TRUE);
  alloc->Release();
  if (FAILED(hr)) return hr;
  if (m_in.m_pull.Allocator() != alloc) {
    // Frames must lie in one block handed out in order.
    m_in.m_pull.Disconnect();
    return VFW_E_NO_ALLOCATOR;
  }
  if (!m_stream) m_stream.reset(new (std::nothrow) Mp3StreamParser(this));
  if (!m_stream) return E_OUTOFMEMORY;
  if (m_declared != -1) m_stream->SetDeclaredDuration(m_declared);
  Mp3FileId id;
  if (FileOf(pin, &id)) m_stream->SetFileId(id);
  ReaderSource src(m_in.m_pull.GetReader());
  hr = m_stream->Open(&src);
  if (FAILED(hr)) {
    m_in.m_pull.Disconnect();
    m_stream.reset();
    CAutoLock l(m_lock);
    CAutoLock p(m_pinLock);
    RetireOutputPin();
    IncrementPinVersion();
    return hr;
  }
  {
    CAutoLock l(m_lock);
    m_duration = m_stop = m_stream->Duration();
    m_position = 0;
    m_caps = m_stream->Seekable() ? kAllCaps : (m_caps & 0xC8);
  }
  ALLOCATOR_PROPERTIES props{}, actual{};
  m_alloc->GetProperties(&props);
  m_stream->AdjustAllocatorProperties(&props);
  m_alloc->SetProperties(&props, &actual);
  return ReSeek();
}

// The file behind the source filter upstream, told apart by its device,
// inode, size and times, so that what a seek learnt of it serves the next
// graph on the same file while it stays unchanged.
bool CMp3Parser::FileOf(IPin *pin, Mp3FileId *id)
{
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) return false;
  IFileSourceFilter *source = nullptr;
  HRESULT hr = info.pFilter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void **>(&source));
  info.pFilter->Release();
  if (FAILED(hr)) return false;
  LPOLESTR name = nullptr;
  sys_file_stat_rec st{};
  bool ok = SUCCEEDED(source->GetCurFile(&name, nullptr)) && name &&
            sys_file_stat_w(reinterpret_cast<const sys_wchar *>(name), &st) && st.is_regular;
  CoTaskMemFree(name);
  source->Release();
  if (ok) *id = {st.dev, st.ino, st.size, st.mtime, st.ctime};
  return ok;
}

void CMp3Parser::CloseInput()
{
  m_stream.reset();
  {
    CAutoLock p(m_pinLock);
    if (m_out) {
      if (IPin *peer = m_out->GetConnected()) {
        peer->Disconnect();
        m_out->Disconnect();
      }
      RetireOutputPin();
      IncrementPinVersion();
    }
  }
  m_in.m_pull.Disconnect();
  if (m_alloc) {
    m_alloc->ConsumeAll();
    m_alloc->Decommit();
    m_alloc->NonDelegatingRelease();
    m_alloc = nullptr;
  }
}

HRESULT CMp3Parser::CreateOutputPin(const BYTE *format, ULONG length)
{
  if (length < sizeof(WAVEFORMATEX)) return E_INVALIDARG;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, format, sizeof wfx);
  CMediaType mt(&MEDIATYPE_Audio);
  GUID sub = MEDIATYPE_Audio;  // the wave-format subtypes share its tail
  sub.Data1 = wfx.wFormatTag;
  mt.SetSubtype(&sub);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  if (!mt.SetFormat(format, length)) return E_OUTOFMEMORY;
  mt.SetSampleSize(wfx.nBlockAlign);
  if (wfx.nBlockAlign == 1) mt.SetVariableSize();
  HRESULT hr = S_OK;
  std::unique_ptr<COutputPin> pin(new (std::nothrow) COutputPin(this, &m_lock, &hr, mt));
  if (!pin) return E_OUTOFMEMORY;
  if (FAILED(hr)) return hr;
  CAutoLock l(m_lock);
  CAutoLock p(m_pinLock);
  m_out = std::move(pin);
  IncrementPinVersion();
  return S_OK;
}

HRESULT CMp3Parser::DeliverFrame(const BYTE *data, LONG length, REFERENCE_TIME time)
{
  if (!m_out || !m_alloc) return S_FALSE;
  return m_out->DeliverFrame(m_alloc->SampleAt(data), data, length, time);
}

HRESULT CMp3Parser::ReceiveInput(IMediaSample *sample)
{
  CAutoLock r(m_receiveLock);
  if (!m_stream || !m_alloc) return VFW_E_WRONG_STATE;
  HRESULT hr = m_alloc->AddReceived(sample);
  if (FAILED(hr)) return hr;
  BYTE *data;
  LONG length, used = 0;
  m_alloc->PendingRegion(&data, &length);
  hr = m_stream->Receive(data, length, &used);
  if (hr != S_OK) return hr;
  hr = m_alloc->Consume(used);
  if (hr == VFW_E_NOT_COMMITTED) return VFW_E_WRONG_STATE;  // a stop or seek halts the worker
  if (FAILED(hr)) return VFW_E_RUNTIME_ERROR;
  if (m_out && m_out->m_queue) m_out->m_queue->SendAnyway();
  return S_OK;
}

void CMp3Parser::InputEndOfStream()
{
  CAutoLock r(m_receiveLock);
  if (m_alloc) m_alloc->ConsumeAll();
  if (m_stream) m_stream->Reset(m_segStart, m_segStop);
  if (m_out && m_out->m_queue) m_out->m_queue->EOS();
}

void CMp3Parser::InputBeginFlush()
{
  CAutoLock p(m_pinLock);
  if (m_out && m_out->m_queue) m_out->m_queue->BeginFlush();
}

void CMp3Parser::InputEndFlush()
{
  REFERENCE_TIME start, stop;
  double rate;
  {
    CAutoLock l(m_lock);
    start = m_position;
    stop = m_stop;
    rate = m_rate;
  }
  CAutoLock r(m_receiveLock);
  m_segStart = start;
  m_segStop = stop;
  m_segRate = rate;
  if (m_alloc) m_alloc->ConsumeAll();
  if (m_stream) m_stream->Reset(start, stop);
  CAutoLock p(m_pinLock);
  if (m_out && m_out->m_queue) {
    m_out->m_queue->EndFlush();
    m_out->MarkSegment();
  }
}

bool CMp3Parser::RefreshSeekable()
{
  if (!m_stream) return false;
  if (m_stream->Seekable()) return true;
  IAsyncReader *r = m_in.m_pull.GetReader();
  if (!r) return false;
  ReaderSource src(r);
  CAutoLock l(m_lock);
  CAutoLock s(m_seekLock);
  m_stream->CheckEnd(&src);
  if (!m_stream->Seekable()) return false;
  m_caps |= kAllCaps;
  m_duration = m_stream->Duration();
  if (m_stop > m_duration) m_stop = m_duration;
  return true;
}

// The filter lock comes before the seek lock everywhere; the pull pin's
// worker takes neither, so holding them while the worker is halted is safe.
HRESULT CMp3Parser::ReSeek()
{
  CAutoLock l(m_lock);
  CAutoLock s(m_seekLock);
  if (!m_stream) return S_OK;
  REFERENCE_TIME now = m_position, dur = m_duration;
  IAsyncReader *reader = m_in.m_pull.GetReader();
  ReaderSource src(reader);
  LONGLONG from = m_stream->SeekPosition(now, reader ? &src : nullptr, m_out ? m_out->DecodedRate() : 0),
           to = m_stream->TimeToPosition(&dur);
  return m_in.m_pull.Seek(from * UNITS, to * UNITS);
}

HRESULT CMp3Parser::Pause()
{
  CAutoLock l(m_lock);
  if (m_State != State_Stopped) {
    m_State = State_Paused;
    return S_OK;
  }
  if (m_out && m_out->IsConnected()) {
    HRESULT hr = m_out->Active();
    if (FAILED(hr)) return hr;
  }
  CAutoLock r(m_receiveLock);
  m_segStart = m_position;
  m_segStop = m_stop;
  m_segRate = m_rate;
  if (m_in.IsConnected()) {
    if (m_alloc) m_alloc->ConsumeAll();
    if (m_stream) m_stream->Reset(m_segStart, m_segStop);
    HRESULT hr = m_in.Active();
    if (FAILED(hr)) return hr;
  }
  m_State = State_Paused;
  return S_OK;
}

HRESULT CMp3Parser::Stop()
{
  CAutoLock l(m_lock);
  if (m_in.IsConnected()) m_in.Inactive();
  CAutoLock r(m_receiveLock);
  if (m_out && m_out->IsConnected()) m_out->Inactive();
  if (m_alloc) m_alloc->ConsumeAll();
  if (m_stream) m_stream->Reset(m_segStart, m_segStop);
  m_State = State_Stopped;
  return S_OK;
}

}  // namespace quorrin_filter

namespace {

using quorrin_filter::CMp3Parser;

const AMOVIESETUP_MEDIATYPE in_types[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System}};
constexpr GUID kMp3Subtype = {WAVE_FORMAT_MPEGLAYER3, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const AMOVIESETUP_MEDIATYPE out_types[] = {{&MEDIATYPE_Audio, &kMp3Subtype}};
const AMOVIESETUP_PIN pins[] = {
  {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, in_types},
  {u"Output", FALSE, TRUE, TRUE, FALSE, &CLSID_NULL, nullptr, 1, out_types},
};
const AMOVIESETUP_FILTER setup = {&CLSID_Mp3Parser, u"Kelmar MP3 Parser", MERIT_DO_NOT_USE, 2, pins};
const CFactoryTemplate templates[] = {
  {u"Kelmar MP3 Parser", &CLSID_Mp3Parser, CMp3Parser::CreateInstance, nullptr, &setup}};

}  // namespace

TARVO_DSHOW_CLASS_OBJECT(templates, 1)

// Nothing is registered on this platform, and the filter says so.
TARVO_DSHOW_EXPORT HRESULT DllRegisterServer() { return E_FAIL; }
TARVO_DSHOW_EXPORT HRESULT DllUnregisterServer() { return E_FAIL; }
