package main

import (
	"fmt"
	"strconv"
	"strings"
	"time"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/simulator/vpx"
	"github.com/vmware/govmomi/vim25/types"
)

// IntervalDef is one of the performance manager's historical intervals.
type IntervalDef struct {
	Key            int32  `json:"key"`
	SamplingPeriod int32  `json:"sampling_period"`
	Name           string `json:"name"`
	Length         int32  `json:"length"`
	Level          int32  `json:"level"`
	Enabled        bool   `json:"enabled"`
}

// The intervals of a vCenter as installed: 5 minutes kept a day, 30 minutes a week, 2 hours a month, a day a
// year, all enabled at level 1.
var defaultIntervals = []IntervalDef{
	{1, 300, "Past day", 86400, 1, true},
	{2, 1800, "Past week", 604800, 1, true},
	{3, 7200, "Past month", 2592000, 1, true},
	{4, 86400, "Past year", 31536000, 1, true},
}

func checkIntervals(defs []IntervalDef, delay int64) error {
	if delay < 0 {
		return fmt.Errorf("perf: historical_delay_s: want at least 0")
	}
	for i, d := range defs {
		if d.SamplingPeriod <= 0 || d.SamplingPeriod == sampleSeconds || d.Length < 0 || d.Level < 0 {
			return fmt.Errorf("perf: historical_intervals[%d]: want a sampling_period of at least 1 s other than %d, and length and level of at least 0", i, sampleSeconds)
		}
	}
	return nil
}

// setIntervals gives the performance manager its historicalInterval list; the simulator leaves it empty.
func setIntervals(def *PerfDef) {
	if def.HistoricalIntervals == nil {
		def.HistoricalIntervals = defaultIntervals
	}
	pm := simulator.Map.Get(*vpx.ServiceContent.PerfManager).(*simulator.PerformanceManager)
	pm.HistoricalInterval = nil
	for i, d := range def.HistoricalIntervals {
		key := d.Key
		if key == 0 {
			key = int32(i + 1)
		}
		pm.HistoricalInterval = append(pm.HistoricalInterval, types.PerfInterval{
			Key: key, SamplingPeriod: d.SamplingPeriod, Name: d.Name, Length: d.Length, Level: d.Level, Enabled: d.Enabled,
		})
	}
}

// realtime tells whether a vCenter keeps 20-second statistics of the type: only hosts and machines have them
// (the simulator's own answer counts resource pools too).
func realtime(entityType string) bool {
	return entityType == "VirtualMachine" || entityType == "HostSystem"
}

// providerSummary is the QueryPerfProviderSummary answer for an entity the simulator has accepted.
func providerSummary(method *node) []byte {
	ent := refOf(method.child("entity"))
	current, rate := "false", "-1"
	if realtime(ent.Type) {
		current, rate = "true", strconv.Itoa(sampleSeconds)
	}
	return []byte(envelopeStart + `<QueryPerfProviderSummaryResponse xmlns="urn:vim25"><returnval><entity type="` +
		escape(ent.Type) + `">` + escape(ent.Value) + `</entity><currentSupported>` + current +
		`</currentSupported><summarySupported>true</summarySupported><refreshRate>` + rate +
		`</refreshRate></returnval></QueryPerfProviderSummaryResponse>` + envelopeEnd)
}

// window is what one query spec gets: samples every `period` seconds up to `latest`; `historical` series
// take their values by sample time, so that the same sample has the same value in every call.
type window struct {
	period     int64
	latest     time.Time
	historical bool
	none       bool // the interval keeps nothing for the entity: an entity without samples
}

// windowOf chooses the interval of a query spec. 20 s (or no intervalId) for hosts and machines is the
// realtime interval; another intervalId must be the sampling period of a historical interval, whose latest
// sample lags now by the scenario's delay. A type without realtime statistics has nothing at 20 s, and no
// intervalId picks the shortest enabled historical interval for it.
func (p *perfAnswers) windowOf(ref types.ManagedObjectReference, q *node, end time.Time) (window, *perfError) {
	var asked int64
	if n := q.child("intervalId"); n != nil {
		v, err := strconv.ParseInt(strings.TrimSpace(n.text), 10, 32)
		if err != nil {
			return window{}, &perfError{"ServerFaultCode", "A specified parameter was not correct: querySpec.intervalId", "InvalidArgument"}
		}
		asked = v
	}
	if asked == sampleSeconds || (asked == 0 && realtime(ref.Type)) {
		return window{period: sampleSeconds, latest: end, none: !realtime(ref.Type)}, nil
	}
	var chosen *IntervalDef
	for i := range p.def.HistoricalIntervals {
		d := &p.def.HistoricalIntervals[i]
		if asked == 0 && d.Enabled && (chosen == nil || d.SamplingPeriod < chosen.SamplingPeriod) {
			chosen = d
		}
		if asked != 0 && int64(d.SamplingPeriod) == asked {
			chosen = d
			break
		}
	}
	if chosen == nil && asked != 0 {
		return window{}, &perfError{"ServerFaultCode", "A specified parameter was not correct: querySpec.interval", "InvalidArgument"}
	}
	if chosen == nil || !chosen.Enabled {
		return window{none: true}, nil
	}
	period := int64(chosen.SamplingPeriod)
	published := time.Now().Add(-time.Duration(p.def.HistoricalDelayS) * time.Second)
	latest := end
	if published.Before(latest) {
		latest = published
	}
	return window{period: period, latest: latest, historical: true}, nil
}

// historicalValues fills out with the samples of one series at the given times: values[0] is the newest sample
// the vCenter has published, values[1] the one before, and so on; without values, each sample's derived value
// depends on its time alone.
func (p *perfAnswers) historicalValues(k seriesKey, w window, times []time.Time, out []int64) []int64 {
	list, ok := p.series[k]
	if !ok {
		list = p.def.Default
	}
	newest := time.Now().Add(-time.Duration(p.def.HistoricalDelayS)*time.Second).Unix() / w.period
	for i, t := range times {
		n := t.Unix() / w.period
		if len(list) == 0 {
			out[i] = derived(k, int(n))
		} else {
			out[i] = list[int((newest-n)%int64(len(list)))]
		}
	}
	return out
}
