package main

import (
	"bytes"
	"encoding/json"
	"encoding/xml"
	"fmt"
	"io"
	"net/http"
	"net/http/httptest"
	"os"
	"strconv"
	"strings"
	"sync"
	"time"

	"github.com/vmware/govmomi/simulator"
)

const envelopeStart = `<?xml version="1.0" encoding="UTF-8"?>` + "\n" +
	`<soapenv:Envelope xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/" xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body>`
const envelopeEnd = `</soapenv:Body></soapenv:Envelope>`

const sessionCookie = "vmware_soap_session"

// The stock encoder declares its own prefix for the instance namespace on many values; a vCenter uses the
// envelope's xsi prefix throughout.
var (
	stockInstanceDecl = []byte(` xmlns:XMLSchema-instance="http://www.w3.org/2001/XMLSchema-instance"`)
	stockTypeAttr     = []byte(`XMLSchema-instance:type=`)
)

type answer struct {
	status int
	header http.Header
	body   []byte
}

func soapFault(code, text, detail string) answer {
	var b bytes.Buffer
	b.WriteString(envelopeStart)
	fmt.Fprintf(&b, `<soapenv:Fault><faultcode>%s</faultcode><faultstring>%s</faultstring>`, escape(code), escape(text))
	if detail != "" {
		fmt.Fprintf(&b, `<detail><%sFault xmlns="urn:vim25" xsi:type="%s"></%sFault></detail>`, detail, detail, detail)
	}
	b.WriteString(`</soapenv:Fault>`)
	b.WriteString(envelopeEnd)
	return answer{http.StatusInternalServerError, xmlHeader(), b.Bytes()}
}

func xmlHeader() http.Header {
	h := http.Header{}
	h.Set("Content-Type", "text/xml; charset=utf-8")
	return h
}

type server struct {
	svc     *simulator.Service
	perf    *perfAnswers
	api     *apiState
	limits  LimitsDef
	started time.Time

	mu     sync.Mutex // seq and the fault switches' counts
	seq    int
	faults []FaultDef

	logMu sync.Mutex // one whole line per write
	log   *os.File

	pages    *pages // what is left of the paged retrievals
	sessions *sessions
}

func (s *server) micros() int64 { return time.Since(s.started).Microseconds() }

// arrive numbers a request in arrival order and notes its arrival time.
func (s *server) arrive(e *Entry) {
	s.mu.Lock()
	defer s.mu.Unlock()
	s.seq++
	e.Seq = s.seq
	e.ArrivalMicros = s.micros()
}

// match finds the first fault switch for this request and counts it; occurrence k fires on the k-th match only.
func (s *server) match(e *Entry) *FaultDef {
	s.mu.Lock()
	defer s.mu.Unlock()
	for i := range s.faults {
		f := &s.faults[i]
		if f.Operation != e.Operation {
			continue
		}
		if f.Type != "" && e.retrievalType() != f.Type {
			continue
		}
		f.seen++
		if f.Occurrence == 0 || f.Occurrence == f.seen {
			return f
		}
	}
	return nil
}

// writeLog appends one record, a SOAP request's or an Automation API call's, to the request log as a JSON line.
func (s *server) writeLog(e interface{}) {
	if s.log == nil {
		return
	}
	line, err := json.Marshal(e)
	if err != nil {
		return
	}
	s.logMu.Lock()
	defer s.logMu.Unlock()
	_, _ = s.log.Write(append(line, '\n'))
}

const (
	elementLimitFault = "XML document element count exceeds configured maximum %d"
	queryLimitFault   = "This operation is restricted by the administrator - 'vpxd.stats.maxQueryMetrics'. Contact your system administrator."
)

// refusal is the limit fault a vCenter answers before any handler sees the request, or nil.
func (s *server) refusal(e *Entry) *answer {
	refuse := func(limit, text string) *answer {
		e.Limit = limit
		a := soapFault("ServerFaultCode", text, "")
		return &a
	}
	if n := s.limits.MaxElements; n > 0 && e.Elements > n {
		return refuse("max_elements", fmt.Sprintf(elementLimitFault, n))
	}
	if e.Operation != "QueryPerf" {
		return nil
	}
	if n := s.limits.MaxQuerySpecs; n > 0 && len(e.QuerySpec) > n {
		return refuse("max_query_specs", queryLimitFault)
	}
	metrics := 0
	for _, q := range e.QuerySpec {
		metrics += len(q.MetricID)
	}
	if n := s.limits.MaxQueryMetrics; n > 0 && metrics > n {
		return refuse("max_query_metrics", queryLimitFault)
	}
	return nil
}

func (s *server) ServeHTTP(w http.ResponseWriter, r *http.Request) {
	if strings.HasPrefix(r.URL.Path, "/api/") {
		s.serveAPI(w, r)
		return
	}
	if r.URL.Path != "/sdk" {
		http.NotFound(w, r)
		return
	}
	if r.Method != http.MethodPost {
		w.WriteHeader(http.StatusMethodNotAllowed)
		return
	}
	e := &Entry{ContentType: r.Header.Get("Content-Type"), SOAPAction: r.Header.Get("SOAPAction")}
	s.arrive(e)
	body, err := readBody(r)
	if err != nil {
		w.WriteHeader(http.StatusBadRequest)
		return
	}
	received := time.Now()
	e.RequestBytes = len(body)
	if c, err := r.Cookie(sessionCookie); err == nil {
		e.Session = c.Value
	}
	if s.sessions.use(e.Session, received) {
		s.endSession(e.Session)
	}
	method := describe(body, e)
	if e.Operation == "ContinueRetrievePropertiesEx" || e.Operation == "CancelRetrievePropertiesEx" {
		s.pages.lookup(method, e)
	}

	// A request over a limit is refused as it comes, so it meets no fault switch.
	if a := s.refusal(e); a != nil {
		s.finish(e, *a, received)
		s.send(w, *a, e)
		return
	}
	fault := s.match(e)
	if fault != nil {
		e.Injected = describeFault(fault)
		if fault.DelayMS > 0 {
			time.Sleep(time.Duration(fault.DelayMS) * time.Millisecond)
		}
		if fault.Hang {
			s.writeLog(e)
			hang(w)
			return
		}
	}

	var a answer
	switch {
	case fault != nil && fault.Fault != nil:
		f := fault.Fault
		code := f.Code
		if code == "" {
			code = "ServerFaultCode"
		}
		a = soapFault(code, f.String, f.Detail)
	case fault != nil && fault.Status != 0:
		h := http.Header{}
		h.Set("Content-Type", "text/plain; charset=utf-8")
		a = answer{fault.Status, h, []byte(fmt.Sprintf("%d %s\n", fault.Status, http.StatusText(fault.Status)))}
	case fault != nil && fault.Body != nil:
		a = answer{http.StatusOK, xmlHeader(), []byte(*fault.Body)}
	case fault != nil && fault.Endless != nil:
		e.Status = http.StatusOK
		e.AnswerMicros = time.Since(received).Microseconds()
		s.writeLog(e)
		endless(w, r, e.Operation, fault.Endless.Unit)
		return
	default:
		a = s.forward(r, body, method, e)
		if fault != nil && fault.Omit != "" {
			a.body = omitElement(a.body, fault.Omit)
		}
	}
	s.finish(e, a, received)

	switch {
	case fault != nil && fault.CutAfter > 0:
		s.writeLog(e)
		cut(w, a, fault.CutAfter)
	case fault != nil && fault.TrickleMS > 0:
		s.writeLog(e)
		trickle(w, r, a, time.Duration(fault.TrickleMS)*time.Millisecond)
	case fault != nil && fault.AnnounceExtra > 0:
		s.writeLog(e)
		announceExtra(w, a, fault.AnnounceExtra)
	default:
		s.send(w, a, e)
	}
}

// readBody reads the request body into one buffer of its announced size, without regrowing it.
func readBody(r *http.Request) ([]byte, error) {
	var b bytes.Buffer
	if r.ContentLength > 0 && r.ContentLength < 1<<30 {
		b.Grow(int(r.ContentLength) + bytes.MinRead)
	}
	_, err := b.ReadFrom(r.Body)
	return b.Bytes(), err
}

// finish notes in the log entry what is answered.
func (s *server) finish(e *Entry, a answer, received time.Time) {
	e.Status = a.status
	e.AnswerBytes = len(a.body)
	e.AnswerMicros = time.Since(received).Microseconds()
	if a.status == http.StatusInternalServerError {
		e.Fault = faultString(a.body)
	}
	for _, c := range (&http.Response{Header: a.header}).Cookies() {
		if c.Name == sessionCookie {
			e.NewSession = c.Value
		}
	}
	if e.Operation == "Logout" && a.status == http.StatusOK {
		s.pages.dropSession(e.Session)
	}
	s.sessions.answered(e)
}

// The stock server gives an answer of up to this many bytes a Content-Length and sends a longer one chunked.
const bufferedAnswer = 2048

// send writes the answer and logs it. The line is written once everything but the answer's end (its last
// byte, or the last chunk) is out, so a client that holds its whole answer always finds the line.
func (s *server) send(w http.ResponseWriter, a answer, e *Entry) {
	for k, v := range a.header {
		w.Header()[k] = v
	}
	held := 0
	if len(a.body) <= bufferedAnswer {
		w.Header().Set("Content-Length", strconv.Itoa(len(a.body)))
		if len(a.body) > 0 {
			held = 1
		}
	}
	w.WriteHeader(a.status)
	_, err := w.Write(a.body[:len(a.body)-held])
	if err == nil && len(a.body) > 0 {
		w.(http.Flusher).Flush()
	}
	answered := s.micros()
	e.AnsweredMicros = &answered
	s.writeLog(e)
	if err == nil && held > 0 {
		_, _ = w.Write(a.body[len(a.body)-held:])
	}
}

// forward lets the simulator answer; a successful QueryPerf answer is replaced by the scenario's samples.
// The simulator sees a QueryPerf without its query specifications: it checks the session and the target, and
// the answer is made here without any of its locks, so that calls run side by side.
func (s *server) forward(r *http.Request, body []byte, method *node, e *Entry) answer {
	asked := 0
	switch e.Operation {
	case "ContinueRetrievePropertiesEx", "CancelRetrievePropertiesEx":
		if method == nil {
			break
		}
		if f := s.checkSession(r); f != nil {
			return *f
		}
		return s.pages.follow(method, e, xmlHeader())
	case "RetrievePropertiesEx":
		if method == nil {
			break
		}
		n, refused := maxObjects(method)
		if refused != nil {
			return *refused
		}
		asked = n
	}
	if s.pages.whole && (e.Operation == "RetrieveProperties" || e.Operation == "RetrievePropertiesEx") {
		body = wholeProperties(body)
	}
	req := r.Clone(r.Context())
	if e.Operation == "QueryPerf" && method != nil {
		if this := method.child("_this"); this != nil {
			body = []byte(envelopeStart + `<QueryPerf xmlns="urn:vim25"><_this type="` + escape(this.typ) + `">` +
				escape(this.text) + `</_this></QueryPerf>` + envelopeEnd)
		}
	}
	req.Body = io.NopCloser(bytes.NewReader(body))
	req.ContentLength = int64(len(body))
	rec := httptest.NewRecorder()
	s.svc.ServeSDK(rec, req)
	out := bytes.ReplaceAll(rec.Body.Bytes(), stockInstanceDecl, nil)
	a := answer{rec.Code, rec.Header(), bytes.ReplaceAll(out, stockTypeAttr, []byte("xsi:type="))}
	a.header.Set("Content-Type", "text/xml; charset=utf-8")
	if e.Operation == "QueryPerf" && rec.Code == http.StatusOK && method != nil {
		out, perr := s.perf.answer(method)
		if perr != nil {
			f := soapFault(perr.code, perr.text, perr.detail)
			f.header = a.header
			return f
		}
		a.body = out
	}
	if e.Operation == "QueryPerfProviderSummary" && rec.Code == http.StatusOK && method != nil {
		a.body = providerSummary(method)
	}
	if e.Operation == "RetrievePropertiesEx" && method != nil {
		return s.pages.first(a, asked, e)
	}
	return a
}

func describeFault(f *FaultDef) string {
	switch {
	case f.Fault != nil:
		return "fault"
	case f.Status != 0:
		return fmt.Sprintf("status %d", f.Status)
	case f.Body != nil:
		return "body"
	case f.CutAfter != 0:
		return fmt.Sprintf("cut_after %d", f.CutAfter)
	case f.Omit != "":
		return "omit " + f.Omit
	case f.Hang:
		return "hang"
	case f.TrickleMS != 0:
		return fmt.Sprintf("trickle_ms %d", f.TrickleMS)
	case f.AnnounceExtra != 0:
		return fmt.Sprintf("announce_extra %d", f.AnnounceExtra)
	case f.Endless != nil:
		return "endless"
	}
	return fmt.Sprintf("delay_ms %d", f.DelayMS)
}

func faultString(body []byte) string {
	doc, _, err := parseXML(body)
	if err != nil {
		return ""
	}
	f := doc.child("Envelope").child("Body").child("Fault")
	return f.child("faultcode").value() + ": " + f.child("faultstring").value()
}

// omitElement removes the first element with the given local name (and everything inside it).
func omitElement(body []byte, name string) []byte {
	d := xml.NewDecoder(bytes.NewReader(body))
	start, depth := int64(-1), 0
	for {
		off := d.InputOffset()
		tok, err := d.Token()
		if err != nil {
			return body
		}
		switch t := tok.(type) {
		case xml.StartElement:
			if start < 0 && t.Name.Local == name {
				start, depth = off, 1
			} else if start >= 0 {
				depth++
			}
		case xml.EndElement:
			if start >= 0 {
				depth--
				if depth == 0 {
					end := d.InputOffset()
					out := append([]byte{}, body[:start]...)
					return append(out, body[end:]...)
				}
			}
		}
	}
}
