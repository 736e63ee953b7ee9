package main

// The answers of a peer that breaks off, stalls or floods its client. Each ends when the client closes the
// connection or the process stops.

import (
	"bufio"
	"bytes"
	"fmt"
	"io"
	"net"
	"net/http"
	"strconv"
	"strings"
	"time"
)

// writeHead writes a status line and the answer's headers with the given Content-Length to a hijacked connection.
func writeHead(w io.Writer, a answer, length int) {
	fmt.Fprintf(w, "HTTP/1.1 %d %s\r\n", a.status, http.StatusText(a.status))
	for k, v := range a.header {
		for _, x := range v {
			fmt.Fprintf(w, "%s: %s\r\n", k, strings.ReplaceAll(x, "\r\n", ""))
		}
	}
	fmt.Fprintf(w, "Content-Length: %d\r\n\r\n", length)
}

// hijack takes the connection over from the server, so that an answer can break HTTP's rules.
func hijack(w http.ResponseWriter) (net.Conn, *bufio.ReadWriter, bool) {
	hj, ok := w.(http.Hijacker)
	if !ok {
		return nil, nil, false
	}
	conn, buf, err := hj.Hijack()
	return conn, buf, err == nil
}

// cut sends the head and the first n bytes of the body, announcing the whole length, then closes the connection.
func cut(w http.ResponseWriter, a answer, n int) {
	conn, buf, ok := hijack(w)
	if !ok {
		return
	}
	defer conn.Close()
	if n > len(a.body) {
		n = len(a.body)
	}
	writeHead(buf, a, len(a.body))
	_, _ = buf.Write(a.body[:n])
	_ = buf.Flush()
}

// announceExtra announces `extra` bytes more than the body has, sends the body, then sends nothing more.
func announceExtra(w http.ResponseWriter, a answer, extra int) {
	conn, buf, ok := hijack(w)
	if !ok {
		return
	}
	defer conn.Close()
	writeHead(buf, a, len(a.body)+extra)
	_, _ = buf.Write(a.body)
	if buf.Flush() == nil {
		holdOpen(buf)
	}
}

// hang answers nothing; even a client that only stops sending gets no answer.
func hang(w http.ResponseWriter) {
	conn, buf, ok := hijack(w)
	if !ok {
		return
	}
	defer conn.Close()
	holdOpen(buf)
}

// holdOpen reads and drops whatever the client still sends, until it closes the connection.
func holdOpen(r io.Reader) {
	_, _ = io.Copy(io.Discard, r)
}

// trickle sends the head at once, then the body one byte per interval.
func trickle(w http.ResponseWriter, r *http.Request, a answer, every time.Duration) {
	for k, v := range a.header {
		w.Header()[k] = v
	}
	w.Header().Set("Content-Length", strconv.Itoa(len(a.body)))
	w.WriteHeader(a.status)
	flusher := w.(http.Flusher)
	flusher.Flush()
	tick := time.NewTicker(every)
	defer tick.Stop()
	for i := range a.body {
		select {
		case <-r.Context().Done():
			return
		case <-tick.C:
		}
		if _, err := w.Write(a.body[i : i+1]); err != nil {
			return
		}
		flusher.Flush()
	}
}

// endlessUnit is the element an endless answer repeats when the scenario names none.
func endlessUnit(operation string) string {
	if operation == "QueryPerf" {
		return `<returnval xsi:type="PerfEntityMetric"><entity type="VirtualMachine">vm-endless</entity>` +
			`<sampleInfo><timestamp>2026-01-01T00:00:00Z</timestamp><interval>20</interval></sampleInfo>` +
			`<value xsi:type="PerfMetricIntSeries"><id><counterId>2</counterId><instance></instance></id>` +
			`<value>1</value></value></returnval>`
	}
	return `<returnval><obj type="VirtualMachine">vm-endless</obj><propSet><name>name</name>` +
		`<val xsi:type="xsd:string">endless</val></propSet></returnval>`
}

// endless sends a 200 chunked answer that never ends: the envelope's start, then one element over and over,
// as fast as the client reads.
func endless(w http.ResponseWriter, r *http.Request, operation, unit string) {
	if unit == "" {
		unit = endlessUnit(operation)
	}
	w.Header().Set("Content-Type", "text/xml; charset=utf-8")
	w.WriteHeader(http.StatusOK)
	if _, err := io.WriteString(w, envelopeStart+"<"+operation+`Response xmlns="urn:vim25">`); err != nil {
		return
	}
	block := bytes.Repeat([]byte(unit), 1+65536/len(unit))
	for r.Context().Err() == nil {
		if _, err := w.Write(block); err != nil {
			return
		}
	}
}
