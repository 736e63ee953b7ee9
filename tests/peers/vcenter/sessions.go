package main

import (
	"bytes"
	"io"
	"net/http"
	"net/http/httptest"
	"sync"
	"time"
)

// sessions counts the Logins and Logouts the simulator answered and the sessions still open, and drops a
// session idle for longer than the scenario's session_idle_ms at its next use, as a vCenter drops idle
// sessions (the simulator then sees a call without a session).
type sessions struct {
	idle time.Duration // 0: sessions never expire

	mu      sync.Mutex
	open    map[string]time.Time // session cookie -> last use
	logins  int
	logouts int
	expired int
}

func newSessions(idleMS int) *sessions {
	return &sessions{idle: time.Duration(idleMS) * time.Millisecond, open: map[string]time.Time{}}
}

// use notes a call of a session; it tells whether the session had been idle too long and is now gone.
func (s *sessions) use(cookie string, now time.Time) (expired bool) {
	if cookie == "" {
		return false
	}
	s.mu.Lock()
	defer s.mu.Unlock()
	last, ok := s.open[cookie]
	if !ok {
		return false
	}
	if s.idle > 0 && now.Sub(last) > s.idle {
		delete(s.open, cookie)
		s.expired++
		return true
	}
	s.open[cookie] = now
	return false
}

// answered counts a Login that made a session and a Logout that ended one, and writes the counts into the
// request's log line.
func (s *sessions) answered(e *Entry) {
	s.mu.Lock()
	defer s.mu.Unlock()
	if e.NewSession != "" {
		s.logins++
		s.open[e.NewSession] = time.Now()
	}
	if e.Operation == "Logout" && e.Status == http.StatusOK {
		if _, ok := s.open[e.Session]; ok {
			delete(s.open, e.Session)
			s.logouts++
		}
	}
	logins, logouts, open := s.logins, s.logouts, len(s.open)
	e.Logins, e.Logouts, e.OpenSessions = &logins, &logouts, &open
}

// endSession makes the simulator forget a session, by a Logout of its own on that session's behalf.
func (s *server) endSession(cookie string) {
	s.pages.dropSession(cookie)
	body := envelopeStart + `<Logout xmlns="urn:vim25"><_this type="SessionManager">SessionManager</_this></Logout>` + envelopeEnd
	req := httptest.NewRequest(http.MethodPost, "/sdk", bytes.NewReader([]byte(body)))
	req.Header.Set("Content-Type", "text/xml; charset=utf-8")
	req.AddCookie(&http.Cookie{Name: sessionCookie, Value: cookie})
	s.svc.ServeSDK(httptest.NewRecorder(), req)
}

// checkSession answers the fault the simulator gives a call without a valid session, or nil when the
// request's session is valid: for the calls the simulator itself does not serve.
func (s *server) checkSession(r *http.Request) *answer {
	body := envelopeStart + `<CurrentTime xmlns="urn:vim25"><_this type="ServiceInstance">ServiceInstance</_this></CurrentTime>` + envelopeEnd
	req := r.Clone(r.Context())
	req.Body = io.NopCloser(bytes.NewReader([]byte(body)))
	req.ContentLength = int64(len(body))
	rec := httptest.NewRecorder()
	s.svc.ServeSDK(rec, req)
	if rec.Code == http.StatusOK {
		return nil
	}
	a := answer{rec.Code, xmlHeader(), rec.Body.Bytes()}
	return &a
}
