package main

import (
	"bytes"
	"crypto/rand"
	"encoding/hex"
	"fmt"
	"net/http"
	"regexp"
	"strconv"
	"strings"
	"sync"
)

// pages holds what is left of the paged retrievals: the simulator answers RetrievePropertiesEx in one piece,
// a vCenter in pages of at most maxObjects (and at most its own cap) objects, the rest behind a token that
// works once, in the session that made it.
type pages struct {
	capacity int  // the vCenter's own cap on a page; 0: maxObjects alone decides
	whole    bool // nested property paths are answered by their whole first property

	mu   sync.Mutex
	left map[string]*pagedResult
}

type pagedResult struct {
	session string
	typ     string   // the property specs' types, for the fault switches
	objects [][]byte // the ObjectContent elements (<objects>...</objects>) not yet sent
	size    int
}

func newPages(capacity int, whole bool) *pages {
	return &pages{capacity: capacity, whole: whole, left: map[string]*pagedResult{}}
}

var nestedPath = regexp.MustCompile(`<pathSet>([^<.]*)\.[^<]*</pathSet>`)

// wholeProperties asks for the first property of every nested path ("summary" for "summary.config"); the
// simulator answers a property asked twice once.
func wholeProperties(body []byte) []byte {
	return nestedPath.ReplaceAll(body, []byte("<pathSet>$1</pathSet>"))
}

// invalidArgument is the fault a vCenter answers for an illegal parameter.
func invalidArgument(name string) answer {
	return soapFault("ServerFaultCode", "A specified parameter was not correct: "+name, "InvalidArgument")
}

// maxObjects reads RetrieveOptions.maxObjects: 0 when it is not sent, an error answer when it is not a
// positive count.
func maxObjects(method *node) (int, *answer) {
	m := method.child("options").child("maxObjects")
	if m == nil {
		return 0, nil
	}
	n, err := strconv.Atoi(strings.TrimSpace(m.text))
	if err != nil || n <= 0 {
		a := invalidArgument("maxObjects")
		return 0, &a
	}
	return n, nil
}

// pageSize is the number of objects a page holds: what the client asked, within the cap.
func (p *pages) pageSize(asked int) int {
	if p.capacity > 0 && (asked == 0 || asked > p.capacity) {
		return p.capacity
	}
	return asked
}

// first turns the simulator's whole RetrievePropertiesEx answer into its first page.
func (p *pages) first(a answer, asked int, e *Entry) answer {
	if a.status != http.StatusOK {
		return a
	}
	objects, err := splitObjects(a.body, "RetrievePropertiesExResponse")
	if err != nil {
		return soapFault("ServerFaultCode", "vcsim: cannot page the answer: "+err.Error(), "")
	}
	rest := &pagedResult{session: e.Session, typ: e.retrievalType(), objects: objects, size: p.pageSize(asked)}
	return p.page(rest, "RetrievePropertiesExResponse", a.header, e)
}

// page sends the next objects of a result, with a new token when more remain.
func (p *pages) page(r *pagedResult, response string, header http.Header, e *Entry) answer {
	n := len(r.objects)
	if r.size > 0 && r.size < n {
		n = r.size
	}
	var b bytes.Buffer
	b.WriteString(envelopeStart)
	fmt.Fprintf(&b, `<%s xmlns="urn:vim25">`, response)
	if len(r.objects) > 0 {
		b.WriteString(`<returnval>`)
		if n < len(r.objects) {
			token := newToken()
			b.WriteString(`<token>` + token + `</token>`)
			e.NewToken = token
			p.mu.Lock()
			p.left[token] = &pagedResult{session: r.session, typ: r.typ, objects: r.objects[n:], size: r.size}
			p.mu.Unlock()
		}
		for _, o := range r.objects[:n] {
			b.Write(o)
		}
		b.WriteString(`</returnval>`)
	}
	fmt.Fprintf(&b, `</%s>`, response)
	b.WriteString(envelopeEnd)
	e.Objects = &n
	return answer{http.StatusOK, header, b.Bytes()}
}

// lookup names the retrieval a Continue or Cancel request's token belongs to, for the log and the fault
// switches; the token stays usable.
func (p *pages) lookup(method *node, e *Entry) {
	token := method.child("token").value()
	e.Token = &token
	p.mu.Lock()
	defer p.mu.Unlock()
	if r := p.left[token]; r != nil {
		e.RetrievalType = r.typ
	}
}

// take removes the token's result when it belongs to this session; nil otherwise.
func (p *pages) take(token, session string) *pagedResult {
	p.mu.Lock()
	defer p.mu.Unlock()
	r := p.left[token]
	if r == nil || r.session != session {
		return nil
	}
	delete(p.left, token)
	return r
}

// dropSession forgets the results of a session that ended.
func (p *pages) dropSession(session string) {
	p.mu.Lock()
	defer p.mu.Unlock()
	for token, r := range p.left {
		if r.session == session {
			delete(p.left, token)
		}
	}
}

// follow answers ContinueRetrievePropertiesEx (the next page) and CancelRetrievePropertiesEx (nothing left),
// once the session is known to be valid.
func (p *pages) follow(method *node, e *Entry, header http.Header) answer {
	r := p.take(method.child("token").value(), e.Session)
	if r == nil {
		return invalidArgument("token")
	}
	if e.Operation == "CancelRetrievePropertiesEx" {
		var b bytes.Buffer
		b.WriteString(envelopeStart + `<CancelRetrievePropertiesExResponse xmlns="urn:vim25"></CancelRetrievePropertiesExResponse>` + envelopeEnd)
		return answer{http.StatusOK, header, b.Bytes()}
	}
	return p.page(r, "ContinueRetrievePropertiesExResponse", header, e)
}

func newToken() string {
	var b [12]byte
	_, _ = rand.Read(b[:])
	return hex.EncodeToString(b[:])
}

// splitObjects cuts the objects elements out of the returnval of a response the simulator wrote (its
// encoder escapes every "<" and ">" in texts and attributes, so tags are found by those characters alone).
func splitObjects(body []byte, response string) ([][]byte, error) {
	at := bytes.Index(body, []byte("<"+response))
	if at < 0 {
		return nil, fmt.Errorf("no %s", response)
	}
	rv := bytes.Index(body[at:], []byte("<returnval"))
	if rv < 0 {
		return nil, nil
	}
	at += rv
	end := bytes.IndexByte(body[at:], '>')
	if end < 0 {
		return nil, fmt.Errorf("returnval unclosed")
	}
	at += end + 1
	var objects [][]byte
	for {
		next := bytes.IndexByte(body[at:], '<')
		if next < 0 {
			return nil, fmt.Errorf("returnval unclosed")
		}
		at += next
		if bytes.HasPrefix(body[at:], []byte("</returnval>")) {
			return objects, nil
		}
		stop, err := elementEnd(body, at)
		if err != nil {
			return nil, err
		}
		if bytes.HasPrefix(body[at:], []byte("<objects")) {
			objects = append(objects, body[at:stop])
		}
		at = stop
	}
}

// elementEnd is the offset after the end tag of the element whose start tag begins at `at`.
func elementEnd(body []byte, at int) (int, error) {
	depth := 0
	for {
		close := bytes.IndexByte(body[at:], '>')
		if close < 0 {
			return 0, fmt.Errorf("element at byte %d unclosed", at)
		}
		tag := body[at : at+close+1]
		switch {
		case bytes.HasPrefix(tag, []byte("</")):
			depth--
		case bytes.HasSuffix(tag, []byte("/>")), bytes.HasPrefix(tag, []byte("<?")), bytes.HasPrefix(tag, []byte("<!")):
		default:
			depth++
		}
		at += close + 1
		if depth == 0 {
			return at, nil
		}
		next := bytes.IndexByte(body[at:], '<')
		if next < 0 {
			return 0, fmt.Errorf("element unclosed")
		}
		at += next
	}
}
