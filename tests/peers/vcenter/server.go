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
	svc  *simulator.Service
	perf *perfAnswers

	mu     sync.Mutex
	seq    int
	faults []FaultDef
	log    *os.File
}

// match finds the first fault switch for this request and counts it; occurrence k fires on the k-th match only.
func (s *server) match(e *Entry) *FaultDef {
	s.mu.Lock()
	defer s.mu.Unlock()
	s.seq++
	e.Seq = s.seq
	for i := range s.faults {
		f := &s.faults[i]
		if f.Operation != e.Operation {
			continue
		}
		if f.Type != "" && (len(e.PropSet) == 0 || e.PropSet[0].Type != f.Type) {
			continue
		}
		f.seen++
		if f.Occurrence == 0 || f.Occurrence == f.seen {
			return f
		}
	}
	return nil
}

func (s *server) writeLog(e *Entry) {
	line, err := json.Marshal(e)
	if err != nil || s.log == nil {
		return
	}
	s.mu.Lock()
	defer s.mu.Unlock()
	_, _ = s.log.Write(append(line, '\n'))
}

func (s *server) ServeHTTP(w http.ResponseWriter, r *http.Request) {
	if r.URL.Path != "/sdk" {
		http.NotFound(w, r)
		return
	}
	if r.Method != http.MethodPost {
		w.WriteHeader(http.StatusMethodNotAllowed)
		return
	}
	body, err := io.ReadAll(r.Body)
	if err != nil {
		w.WriteHeader(http.StatusBadRequest)
		return
	}
	e := &Entry{ContentType: r.Header.Get("Content-Type"), SOAPAction: r.Header.Get("SOAPAction")}
	if c, err := r.Cookie(sessionCookie); err == nil {
		e.Session = c.Value
	}
	method := describe(body, e)
	fault := s.match(e)
	if fault != nil {
		e.Injected = describeFault(fault)
		if fault.DelayMS > 0 {
			time.Sleep(time.Duration(fault.DelayMS) * time.Millisecond)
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
	default:
		a = s.forward(r, body, method, e)
		if fault != nil && fault.Omit != "" {
			a.body = omitElement(a.body, fault.Omit)
		}
	}

	e.Status = a.status
	if a.status == http.StatusInternalServerError {
		e.Fault = faultString(a.body)
	}
	for _, c := range (&http.Response{Header: a.header}).Cookies() {
		if c.Name == sessionCookie {
			e.NewSession = c.Value
		}
	}
	s.writeLog(e)

	if fault != nil && fault.CutAfter > 0 {
		cut(w, a, fault.CutAfter)
		return
	}
	for k, v := range a.header {
		w.Header()[k] = v
	}
	w.WriteHeader(a.status)
	_, _ = w.Write(a.body)
}

// forward lets the simulator answer; a successful QueryPerf answer is replaced by the scenario's samples.
func (s *server) forward(r *http.Request, body []byte, method *node, e *Entry) answer {
	req := r.Clone(r.Context())
	req.Body = io.NopCloser(bytes.NewReader(body))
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
	}
	return fmt.Sprintf("delay_ms %d", f.DelayMS)
}

func faultString(body []byte) string {
	doc, err := parseXML(body)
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

// cut sends the head and the first n bytes of the body, announcing the whole length, then closes the connection.
func cut(w http.ResponseWriter, a answer, n int) {
	hj, ok := w.(http.Hijacker)
	if !ok {
		return
	}
	conn, buf, err := hj.Hijack()
	if err != nil {
		return
	}
	defer conn.Close()
	if n > len(a.body) {
		n = len(a.body)
	}
	fmt.Fprintf(buf, "HTTP/1.1 %d %s\r\n", a.status, http.StatusText(a.status))
	for k, v := range a.header {
		for _, x := range v {
			fmt.Fprintf(buf, "%s: %s\r\n", k, strings.ReplaceAll(x, "\r\n", ""))
		}
	}
	fmt.Fprintf(buf, "Content-Length: %d\r\n\r\n", len(a.body))
	_, _ = buf.Write(a.body[:n])
	_ = buf.Flush()
}
