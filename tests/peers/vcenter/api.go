package main

// The vCenter's Automation API under /api: sessions and the tagging calls a collector uses, with tags and
// categories from the scenario, fault switches and one request-log line per call.

import (
	"bytes"
	"encoding/json"
	"fmt"
	"io"
	"net/http"
	"sort"
	"strconv"
	"strings"
	"sync"
	"time"
)

// APIDef is the scenario's "api": vSphere tags by category and the switches of the /api calls.
type APIDef struct {
	Categories []CategoryDef `json:"categories"`
	Faults     []APIFaultDef `json:"faults"`
}

type CategoryDef struct {
	Name        string   `json:"name"`
	Description string   `json:"description"`
	Cardinality string   `json:"cardinality"` // SINGLE (default) or MULTIPLE
	Tags        []TagDef `json:"tags"`
}

type TagDef struct {
	Name        string `json:"name"`
	Description string `json:"description"`
	// The objects the tag is attached to, by name (every object of that name).
	Objects []string `json:"objects"`
}

// APIFaultDef replaces the answer of the /api calls it matches: `call` is "session" (POST /api/session),
// "logout" (DELETE /api/session), "associations" (the list of attached tags), "tag", "category" (reading
// one, or the list) or empty for every call. One action each, optionally with delay_ms.
type APIFaultDef struct {
	Call       string `json:"call"`
	Occurrence int    `json:"occurrence"`

	Status  int     `json:"status"`
	Body    *string `json:"body"`
	DelayMS int     `json:"delay_ms"`
	Hang    bool    `json:"hang"`
	// "huge": a 200 answer that announces a Content-Length of 2 GiB and streams that much; "endless": a
	// chunked 200 answer that never ends. Both stop when the client closes the connection.
	Huge    bool `json:"huge"`
	Endless bool `json:"endless"`
	seen    int
}

func (f *APIFaultDef) actions() int {
	n := 0
	for _, set := range []bool{f.Status != 0, f.Body != nil, f.Hang, f.Huge, f.Endless} {
		if set {
			n++
		}
	}
	return n
}

var apiCalls = map[string]bool{"": true, "session": true, "logout": true, "associations": true, "tag": true, "category": true}

func checkAPI(def *APIDef) error {
	for i := range def.Faults {
		f := &def.Faults[i]
		if !apiCalls[f.Call] {
			return fmt.Errorf("api.faults[%d]: unknown call %q", i, f.Call)
		}
		if n := f.actions(); n > 1 || (n == 0 && f.DelayMS == 0) || f.DelayMS < 0 {
			return fmt.Errorf("api.faults[%d]: want one of status, body, hang, huge, endless (or only delay_ms)", i)
		}
	}
	for i, c := range def.Categories {
		if c.Name == "" {
			return fmt.Errorf("api.categories[%d]: want a name", i)
		}
		if c.Cardinality != "" && c.Cardinality != "SINGLE" && c.Cardinality != "MULTIPLE" {
			return fmt.Errorf("api.categories[%d]: cardinality %q: want SINGLE or MULTIPLE", i, c.Cardinality)
		}
		for j, t := range c.Tags {
			if t.Name == "" {
				return fmt.Errorf("api.categories[%d].tags[%d]: want a name", i, j)
			}
		}
	}
	return nil
}

type apiCategory struct {
	ID          string   `json:"id"`
	Name        string   `json:"name"`
	Description string   `json:"description"`
	Cardinality string   `json:"cardinality"`
	Associable  []string `json:"associable_types"`
	UsedBy      []string `json:"used_by"`
}

type apiTag struct {
	ID          string   `json:"id"`
	CategoryID  string   `json:"category_id"`
	Name        string   `json:"name"`
	Description string   `json:"description"`
	UsedBy      []string `json:"used_by"`
}

type apiObjectID struct {
	Type string `json:"type"`
	ID   string `json:"id"`
}

// apiState is what the /api calls serve: the tags, the categories, what is attached where, and the sessions.
type apiState struct {
	username, password string
	categories         map[string]*apiCategory
	categoryOrder      []string
	tags               map[string]*apiTag
	tagOrder           []string
	attached           map[apiObjectID][]string

	mu       sync.Mutex // the sessions, the fault counts
	sessions map[string]bool
	next     int
	faults   []APIFaultDef
}

func urn(kind string, i int) string {
	return fmt.Sprintf("urn:vmomi:InventoryService%s:%08x-0000-4000-8000-%012x:GLOBAL", kind, i+1, i+1)
}

func newAPIState(s *Scenario, inv *Inventory) (*apiState, error) {
	a := &apiState{
		username: s.Username, password: s.Password,
		categories: map[string]*apiCategory{}, tags: map[string]*apiTag{},
		attached: map[apiObjectID][]string{}, sessions: map[string]bool{}, faults: s.API.Faults,
	}
	tagIndex := 0
	for ci, c := range s.API.Categories {
		cat := &apiCategory{ID: urn("Category", ci), Name: c.Name, Description: c.Description,
			Cardinality: c.Cardinality, Associable: []string{}, UsedBy: []string{}}
		if cat.Cardinality == "" {
			cat.Cardinality = "SINGLE"
		}
		a.categories[cat.ID] = cat
		a.categoryOrder = append(a.categoryOrder, cat.ID)
		for _, t := range c.Tags {
			tag := &apiTag{ID: urn("Tag", tagIndex), CategoryID: cat.ID, Name: t.Name, Description: t.Description, UsedBy: []string{}}
			tagIndex++
			a.tags[tag.ID] = tag
			a.tagOrder = append(a.tagOrder, tag.ID)
			for _, name := range t.Objects {
				refs, ok := inv.byName[name]
				if !ok {
					return nil, fmt.Errorf("api: tag %q: no object named %q", t.Name, name)
				}
				for _, r := range refs {
					o := apiObjectID{Type: r.Type, ID: r.Value}
					a.attached[o] = append(a.attached[o], tag.ID)
				}
			}
		}
	}
	return a, nil
}

// apiCall names the call of a request for the fault switches and the log; "" for a path that is no call.
func apiCall(r *http.Request) string {
	p := r.URL.Path
	switch {
	case p == "/api/session" && r.Method == http.MethodPost:
		return "session"
	case p == "/api/session" && r.Method == http.MethodDelete:
		return "logout"
	case p == "/api/cis/tagging/tag-association" && r.Method == http.MethodPost:
		return "associations"
	case (p == "/api/cis/tagging/tag" || strings.HasPrefix(p, "/api/cis/tagging/tag/")) && r.Method == http.MethodGet:
		return "tag"
	case (p == "/api/cis/tagging/category" || strings.HasPrefix(p, "/api/cis/tagging/category/")) && r.Method == http.MethodGet:
		return "category"
	}
	return ""
}

func (a *apiState) match(call string) *APIFaultDef {
	a.mu.Lock()
	defer a.mu.Unlock()
	for i := range a.faults {
		f := &a.faults[i]
		if f.Call != "" && f.Call != call {
			continue
		}
		f.seen++
		if f.Occurrence == 0 || f.Occurrence == f.seen {
			return f
		}
	}
	return nil
}

// APIEntry is the request-log line of one /api request.
type APIEntry struct {
	Seq       int           `json:"seq"`
	Operation string        `json:"operation"` // "api"
	Call      string        `json:"call"`
	Method    string        `json:"method"`
	Path      string        `json:"path"`
	Query     string        `json:"query"`
	Session   string        `json:"session"` // the vmware-api-session-id header sent, "" without
	BasicUser *string       `json:"basicUser,omitempty"`
	ObjectIDs []apiObjectID `json:"objectIds,omitempty"`

	Status         int    `json:"status"`
	Injected       string `json:"injected,omitempty"`
	NewSession     string `json:"newSession,omitempty"`
	Error          string `json:"error,omitempty"`
	RequestBytes   int    `json:"requestBytes"`
	AnswerBytes    int    `json:"answerBytes"`
	ArrivalMicros  int64  `json:"arrivalMicros"`
	AnsweredMicros *int64 `json:"answeredMicros,omitempty"`
}

func jsonAnswer(status int, v interface{}) answer {
	h := http.Header{}
	h.Set("Content-Type", "application/json")
	body, _ := json.Marshal(v)
	return answer{status, h, body}
}

func apiError(status int, errorType, text string) answer {
	return jsonAnswer(status, map[string]interface{}{
		"error_type": errorType,
		"messages":   []map[string]string{{"id": "vapi.error", "default_message": text}},
	})
}

func (s *server) serveAPI(w http.ResponseWriter, r *http.Request) {
	e := &APIEntry{Operation: "api", Method: r.Method, Path: r.URL.Path, Query: r.URL.RawQuery,
		Session: r.Header.Get("vmware-api-session-id"), Call: apiCall(r)}
	s.mu.Lock()
	s.seq++
	e.Seq = s.seq
	e.ArrivalMicros = s.micros()
	s.mu.Unlock()
	if user, _, ok := r.BasicAuth(); ok {
		e.BasicUser = &user
	}
	body, err := readBody(r)
	if err != nil {
		return
	}
	e.RequestBytes = len(body)

	if fault := s.api.match(e.Call); fault != nil {
		if s.apiFault(w, r, e, fault) {
			return
		}
	}
	a := s.api.answer(r, body, e)
	for k, v := range a.header {
		w.Header()[k] = v
	}
	e.Status = a.status
	e.AnswerBytes = len(a.body)
	w.Header().Set("Content-Length", strconv.Itoa(len(a.body)))
	w.WriteHeader(a.status)
	_, _ = w.Write(a.body)
	answered := s.micros()
	e.AnsweredMicros = &answered
	s.writeLog(e)
}

// apiFault applies a fault switch; false when only a delay was asked and the normal answer follows.
func (s *server) apiFault(w http.ResponseWriter, r *http.Request, e *APIEntry, f *APIFaultDef) bool {
	if f.DelayMS > 0 {
		e.Injected = fmt.Sprintf("delay_ms %d", f.DelayMS)
		time.Sleep(time.Duration(f.DelayMS) * time.Millisecond)
	}
	switch {
	case f.Status != 0:
		e.Injected = fmt.Sprintf("status %d", f.Status)
		a := apiError(f.Status, "ERROR", http.StatusText(f.Status))
		if f.Status == http.StatusNotFound {
			a = answer{f.Status, http.Header{"Content-Type": {"text/plain; charset=utf-8"}}, []byte("404 page not found\n")}
		}
		e.Status, e.AnswerBytes = a.status, len(a.body)
		w.Header()["Content-Type"] = a.header["Content-Type"]
		w.WriteHeader(a.status)
		_, _ = w.Write(a.body)
	case f.Body != nil:
		e.Injected = "body"
		e.Status, e.AnswerBytes = http.StatusOK, len(*f.Body)
		w.Header().Set("Content-Type", "application/json")
		w.WriteHeader(http.StatusOK)
		_, _ = io.WriteString(w, *f.Body)
	case f.Hang:
		e.Injected = "hang"
		s.writeLog(e)
		hang(w)
		return true
	case f.Huge:
		e.Injected = "huge"
		e.Status = http.StatusOK
		s.writeLog(e)
		streamJSON(w, r, 2<<30)
		return true
	case f.Endless:
		e.Injected = "endless"
		e.Status = http.StatusOK
		s.writeLog(e)
		streamJSON(w, r, -1)
		return true
	default:
		return false
	}
	answered := s.micros()
	e.AnsweredMicros = &answered
	s.writeLog(e)
	return true
}

// streamJSON sends a 200 answer of `length` bytes (announced), or chunked without end for -1: a JSON array of
// association records, as fast as the client reads, until it closes the connection.
func streamJSON(w http.ResponseWriter, r *http.Request, length int64) {
	w.Header().Set("Content-Type", "application/json")
	if length >= 0 {
		w.Header().Set("Content-Length", strconv.FormatInt(length, 10))
	}
	w.WriteHeader(http.StatusOK)
	unit := `{"object_id":{"type":"VirtualMachine","id":"vm-huge"},"tag_ids":["urn:vmomi:InventoryServiceTag:huge:GLOBAL"]},`
	block := bytes.Repeat([]byte(unit), 1+65536/len(unit))
	b, sent := []byte("["), int64(0)
	for r.Context().Err() == nil && (length < 0 || sent < length) {
		if length >= 0 && int64(len(b)) > length-sent {
			b = b[:length-sent]
		}
		n, err := w.Write(b)
		sent += int64(n)
		if err != nil {
			return
		}
		b = block
	}
}

// answer serves a call without fault switch.
func (a *apiState) answer(r *http.Request, body []byte, e *APIEntry) answer {
	if e.Call == "session" {
		user, password, ok := r.BasicAuth()
		if !ok || user != a.username || password != a.password {
			return apiError(http.StatusUnauthorized, "UNAUTHENTICATED", "Authentication required.")
		}
		a.mu.Lock()
		a.next++
		id := fmt.Sprintf("%032x", a.next)
		a.sessions[id] = true
		a.mu.Unlock()
		e.NewSession = id
		return jsonAnswer(http.StatusCreated, id)
	}
	if e.Call == "" {
		return apiError(http.StatusNotFound, "NOT_FOUND", "Not found.")
	}
	a.mu.Lock()
	valid := a.sessions[e.Session]
	if valid && e.Call == "logout" {
		delete(a.sessions, e.Session)
	}
	a.mu.Unlock()
	if !valid {
		return apiError(http.StatusUnauthorized, "UNAUTHENTICATED", "Authentication required.")
	}
	switch e.Call {
	case "logout":
		return answer{http.StatusNoContent, http.Header{}, nil}
	case "associations":
		return a.associations(r, body, e)
	case "tag":
		return lookup(r.URL.Path, "/api/cis/tagging/tag", a.tagOrder, func(id string) (interface{}, bool) {
			t, ok := a.tags[id]
			return t, ok
		})
	default:
		return lookup(r.URL.Path, "/api/cis/tagging/category", a.categoryOrder, func(id string) (interface{}, bool) {
			c, ok := a.categories[id]
			return c, ok
		})
	}
}

// lookup answers the list of ids at `base` and one record at base/<id>.
func lookup(path, base string, order []string, find func(string) (interface{}, bool)) answer {
	if path == base {
		return jsonAnswer(http.StatusOK, append([]string{}, order...))
	}
	if v, ok := find(strings.TrimPrefix(path, base+"/")); ok {
		return jsonAnswer(http.StatusOK, v)
	}
	return apiError(http.StatusNotFound, "NOT_FOUND", "The object does not exist.")
}

type associationRecord struct {
	ObjectID apiObjectID `json:"object_id"`
	TagIDs   []string    `json:"tag_ids"`
}

// associations answers, for each object asked that has tags, its tag ids; objects without tags are left out.
func (a *apiState) associations(r *http.Request, body []byte, e *APIEntry) answer {
	if r.URL.Query().Get("action") != "list-attached-tags-on-objects" {
		return apiError(http.StatusBadRequest, "INVALID_ARGUMENT", "Unknown action.")
	}
	var req struct {
		ObjectIDs []apiObjectID `json:"object_ids"`
	}
	d := json.NewDecoder(bytes.NewReader(body))
	d.DisallowUnknownFields()
	if err := d.Decode(&req); err != nil || req.ObjectIDs == nil {
		e.Error = fmt.Sprintf("request body: %v", err)
		return apiError(http.StatusBadRequest, "INVALID_ARGUMENT", "Invalid request body.")
	}
	e.ObjectIDs = req.ObjectIDs
	out := []associationRecord{}
	for _, o := range req.ObjectIDs {
		if ids := a.attached[o]; len(ids) > 0 {
			sorted := append([]string{}, ids...)
			sort.Strings(sorted)
			out = append(out, associationRecord{ObjectID: o, TagIDs: sorted})
		}
	}
	return jsonAnswer(http.StatusOK, out)
}
