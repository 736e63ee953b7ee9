package main

// The answers of a peer that breaks off or stalls; they are sent on the hijacked connection.

import (
	"fmt"
	"io"
	"net/http"
	"strings"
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
	writeHead(buf, a, len(a.body))
	_, _ = buf.Write(a.body[:n])
	_ = buf.Flush()
}
